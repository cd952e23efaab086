#include "conversion/BlackWhite.h"
#include "conversion/Conversions.h"
#include "conversion/PcxWriter.h"

namespace tessaro::conversion {

void ConvertToPcx(const std::filesystem::path& source, const std::filesystem::path& target,
                  TSourceType sourceType, std::optional<std::uint64_t> seed) {
    const auto raster = LoadWorkingRaster(source, sourceType);
    // Seeded once per file, after loading and before the first pixel.
    const TBitmap blackWhite = ReduceToBlackAndWhite(*raster, seed.value_or(ClockSeed()));
    SavePcxToFile(blackWhite, target);
}

}  // namespace tessaro::conversion
