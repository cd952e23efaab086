/*
 * Pairs a row reader with a target writer for each conversion; the writer gets the reader, or the
 * dither wrapped around it, by reference, so both must stay alive until the write call returns.
 */
#include "conversion/Conversions.h"

#include <memory>

#include "conversion/BlackWhite.h"
#include "conversion/PcxWriter.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegFile.h"

namespace tessaro::conversion {
namespace {

std::unique_ptr<TRowSource> OpenSource(const std::filesystem::path& source, TSourceType sourceType,
                                       TConversionMemory& memory, TJPEGPixelFormat pixelFormat) {
    // Every type other than Bitmaps is opened as a JPEG, and pixelFormat has no effect on a
    // bitmap.
    if (sourceType == TSourceType::Bitmaps)
        return std::make_unique<TBmpRowReader>(source, memory);
    return std::make_unique<TJpegRowReader>(source, memory, pixelFormat);
}

}  // namespace

TTargetFile ConvertToJpeg(const std::filesystem::path& source, const std::filesystem::path& target,
                          TConversionMemory& memory, const TTargetPolicy& policy) {
    // Built before the writer is called, so an exception from opening the source leaves before
    // WriteJpeg receives the target path.
    TBmpRowReader reader(source, memory);
    return WriteJpeg(reader, target, memory, policy);
}

TTargetFile ConvertToBmp(const std::filesystem::path& source, const std::filesystem::path& target,
                         TConversionMemory& memory, TJPEGPixelFormat pixelFormat,
                         const TTargetPolicy& policy) {
    TJpegRowReader reader(source, memory, pixelFormat);
    // The writer is not passed pixelFormat; that choice reaches it only through the reader.
    return WriteBmp(reader, target, memory, policy);
}

TTargetFile ConvertToPcx(const std::filesystem::path& source, const std::filesystem::path& target,
                         TSourceType sourceType, std::optional<std::uint64_t> seed,
                         TConversionMemory& memory, TJPEGPixelFormat pixelFormat,
                         const TTargetPolicy& policy, int ditherWorkers) {
    // Must be declared before the dither, which keeps a reference to it: locals are destroyed in
    // reverse order, so the reader goes last.
    const std::unique_ptr<TRowSource> reader = OpenSource(source, sourceType, memory, pixelFormat);
    // Seeded once the header has been read, before the first pixel.
    TBlackWhiteDither dither(*reader, seed.value_or(ClockSeed()), memory, ditherWorkers);
    return WritePcx(dither, target, memory, policy);
}

}  // namespace tessaro::conversion
