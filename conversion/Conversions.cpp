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

// Runs `write` on the source, read ahead on a second thread where a core is spare.
template <typename Write>
TTargetFile Pull(TRowSource& source, TSpareCore spareCore, Write write) {
    if (spareCore == TSpareCore::No)
        return write(source);
    TReadAhead ahead(source);
    return write(ahead);
}

}  // namespace

TTargetFile ConvertToJpeg(const std::filesystem::path& source, const std::filesystem::path& target,
                          TSpareCore spareCore) {
    TBmpRowReader reader(source);
    return Pull(reader, spareCore, [&](TRowSource& rows) { return WriteJpeg(rows, target); });
}

TTargetFile ConvertToBmp(const std::filesystem::path& source, const std::filesystem::path& target,
                         TJPEGPixelFormat pixelFormat, TSpareCore spareCore) {
    TJpegRowReader reader(source, pixelFormat);
    return Pull(reader, spareCore, [&](TRowSource& rows) { return WriteBmp(rows, target); });
}

TTargetFile ConvertToPcx(const std::filesystem::path& source, const std::filesystem::path& target,
                         TSourceType sourceType, std::optional<std::uint64_t> seed,
                         TJPEGPixelFormat pixelFormat, TSpareCore spareCore) {
    const std::unique_ptr<TRowSource> reader = OpenSource(source, sourceType, pixelFormat);
    // Seeded once the header has been read, before the first pixel. The dither is the heavier
    // half after a bitmap's reading and the lighter one after decoding; either way it runs
    // beside its source.
    const std::uint64_t ditherSeed = seed.value_or(ClockSeed());
    return Pull(*reader, spareCore, [&](TRowSource& rows) {
        TBlackWhiteDither dither(rows, ditherSeed);
        return WritePcx(dither, target);
    });
}

}  // namespace tessaro::conversion
