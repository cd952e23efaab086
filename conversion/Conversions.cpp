#include "conversion/Conversions.h"

#include <memory>

#include "conversion/BlackWhite.h"
#include "conversion/PcxWriter.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegFile.h"

namespace tessaro::conversion {
namespace {

std::unique_ptr<TRowSource> OpenSource(const std::filesystem::path& source, TSourceType sourceType,
                                       TJPEGPixelFormat pixelFormat) {
    if (sourceType == TSourceType::Bitmaps)
        return std::make_unique<TBmpRowReader>(source);
    return std::make_unique<TJpegRowReader>(source, pixelFormat);
}

}  // namespace

TTargetFile ConvertToJpeg(const std::filesystem::path& source,
                          const std::filesystem::path& target) {
    TBmpRowReader reader(source);
    return WriteJpeg(reader, target);
}

TTargetFile ConvertToBmp(const std::filesystem::path& source, const std::filesystem::path& target,
                         TJPEGPixelFormat pixelFormat) {
    TJpegRowReader reader(source, pixelFormat);
    return WriteBmp(reader, target);
}

TTargetFile ConvertToPcx(const std::filesystem::path& source, const std::filesystem::path& target,
                         TSourceType sourceType, std::optional<std::uint64_t> seed,
                         TJPEGPixelFormat pixelFormat) {
    const std::unique_ptr<TRowSource> reader = OpenSource(source, sourceType, pixelFormat);
    // Seeded once the header has been read, before the first pixel.
    TBlackWhiteDither dither(*reader, seed.value_or(ClockSeed()));
    return WritePcx(dither, target);
}

}  // namespace tessaro::conversion
