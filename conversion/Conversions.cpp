#include "conversion/Conversions.h"

#include "conversion/BlackWhite.h"
#include "conversion/PcxWriter.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegFile.h"

namespace tessaro::conversion {
namespace {

// Runs `write` on the rows of a JPEG file, decoded on a second thread where a core is spare.
template <typename Write>
TTargetFile PullJpeg(const std::filesystem::path& source, TJPEGPixelFormat pixelFormat,
                     TSpareCore spareCore, Write write) {
    TJpegRowReader reader(source, pixelFormat);
    if (spareCore == TSpareCore::No)
        return write(reader);
    TReadAhead ahead(reader);
    return write(ahead);
}

}  // namespace

TTargetFile ConvertToJpeg(const std::filesystem::path& source, const std::filesystem::path& target,
                          TSpareCore spareCore) {
    // A bitmap's reader reads its strips ahead itself, without a copy of every row.
    TBmpRowReader reader(source, spareCore);
    return WriteJpeg(reader, target);
}

TTargetFile ConvertToBmp(const std::filesystem::path& source, const std::filesystem::path& target,
                         TJPEGPixelFormat pixelFormat) {
    // Not read ahead: decoding beside the writer's scratch file measured no faster, and slower
    // on a loaded machine.
    TJpegRowReader reader(source, pixelFormat);
    return WriteBmp(reader, target);
}

TTargetFile ConvertToPcx(const std::filesystem::path& source, const std::filesystem::path& target,
                         TSourceType sourceType, std::optional<std::uint64_t> seed,
                         TJPEGPixelFormat pixelFormat, TSpareCore spareCore) {
    // The dither is seeded once the header has been read, before the first pixel, and runs
    // beside its source: a bitmap's strips or the decoder are read ahead where a core is spare.
    const auto dither = [&](TRowSource& rows) {
        TBlackWhiteDither filter(rows, seed.value_or(ClockSeed()));
        return WritePcx(filter, target);
    };
    if (sourceType == TSourceType::Bitmaps) {
        TBmpRowReader reader(source, spareCore);
        return dither(reader);
    }
    return PullJpeg(source, pixelFormat, spareCore, dither);
}

}  // namespace tessaro::conversion
