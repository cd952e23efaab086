#include "conversion/BlackWhite.h"
#include "conversion/Conversions.h"
#include "conversion/PcxWriter.h"
#include "platform/graphics/BmpFile.h"

namespace tessaro::conversion {

void ConvertToPcx(const std::filesystem::path& source, const std::filesystem::path& target,
                  TSourceType sourceType, std::optional<std::uint64_t> seed) {
    // Each file is seeded once, after loading and before its first pixel.
    TBitmap blackWhite;
    if (sourceType == TSourceType::Bitmaps) {
        const TBitmap picture = LoadBitmapFromFile(source);
        blackWhite = ReduceToBlackAndWhite(picture, seed.value_or(ClockSeed()));
    } else {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(source);
        blackWhite = DecodeToBlackAndWhite(jpeg, seed.value_or(ClockSeed()));
    }
    SavePcxToFile(blackWhite, target);
}

}  // namespace tessaro::conversion
