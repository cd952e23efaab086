#pragma once

// The per-file steps of the three conversions. Each creates its picture objects, converts and
// writes one target, and releases everything when it ends, whether it succeeds or fails.
// Each returns its target complete but not yet under its final name: the batch run commits the
// targets in list order, and a target it never commits removes itself.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "conversion/BatchRun.h"
#include "platform/system/TargetFile.h"

namespace tessaro::conversion {

// Loads a BMP file and writes it as a JPEG file of quality 90.
[[nodiscard]] TTargetFile ConvertToJpeg(const std::filesystem::path& source,
                                        const std::filesystem::path& target);

// Decodes a JPEG file and writes it as a 24-bit BMP file (8 bits for a gray JPEG).
[[nodiscard]] TTargetFile ConvertToBmp(const std::filesystem::path& source,
                                       const std::filesystem::path& target);

// Reads a file as the source type says, dithers it to black and white and writes a one-bit
// PCX file, row by row. `seed` replaces the clock as the dither's seed.
[[nodiscard]] TTargetFile ConvertToPcx(const std::filesystem::path& source,
                                       const std::filesystem::path& target, TSourceType sourceType,
                                       std::optional<std::uint64_t> seed);

}  // namespace tessaro::conversion
