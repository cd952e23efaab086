#pragma once

// The per-file steps of the three conversions. Each creates its picture objects, converts and
// writes one target, and releases everything when it ends, whether it succeeds or fails. The
// steps to JPEG and to BMP hand back their target complete but not yet committed, so that a
// batch can put the targets in place in its own order; a target dropped uncommitted leaves
// nothing behind.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "conversion/BatchRun.h"
#include "platform/system/TargetFile.h"

namespace tessaro::conversion {

// Reads a BMP file row by row and writes it as a JPEG file of quality 90.
[[nodiscard]] TTargetFile ConvertToJpeg(const std::filesystem::path& source,
                                        const std::filesystem::path& target);

// Decodes a JPEG file row by row into a 24-bit BMP file (8 bits for a gray JPEG).
[[nodiscard]] TTargetFile ConvertToBmp(const std::filesystem::path& source,
                                       const std::filesystem::path& target);

// Loads a file as the source type says, dithers it to black and white and writes a one-bit
// PCX file. `seed` replaces the clock as the dither's seed.
void ConvertToPcx(const std::filesystem::path& source, const std::filesystem::path& target,
                  TSourceType sourceType, std::optional<std::uint64_t> seed);

}  // namespace tessaro::conversion
