#pragma once

// The per-file steps of the three conversions: a reader of the source, for PCX the dither, and
// the writer of the target, the writer pulling the rows through. Each releases everything when
// it ends, whether it succeeds or fails, and holds no more than a few rows at a time (an RLE
// bitmap excepted). A damaged source reports its own error before a target that cannot be made.
// Each returns its target complete but not yet under its final name: the batch run commits the
// targets in list order, and a target it never commits removes itself. Everything a step holds
// is charged to the file's `memory`, and its target is made as `policy` says.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "conversion/BatchRun.h"
#include "platform/graphics/JpegFile.h"
#include "platform/system/ProcessMemory.h"
#include "platform/system/TargetFile.h"

namespace tessaro::conversion {

// Loads a BMP file and writes it as a JPEG file of quality 90.
[[nodiscard]] TTargetFile ConvertToJpeg(const std::filesystem::path& source,
                                        const std::filesystem::path& target,
                                        TConversionMemory& memory,
                                        const TTargetPolicy& policy = {});

// Decodes a JPEG file and writes it as a 24-bit BMP file (8 bits for a gray JPEG or jf8Bit).
[[nodiscard]] TTargetFile ConvertToBmp(const std::filesystem::path& source,
                                       const std::filesystem::path& target,
                                       TConversionMemory& memory,
                                       TJPEGPixelFormat pixelFormat = TJPEGPixelFormat::jf24Bit,
                                       const TTargetPolicy& policy = {});

// Reads a file as the source type says, dithers it to black and white and writes a one-bit
// PCX file, row by row. `seed` replaces the clock as the dither's seed; a JPEG source decodes
// in `pixelFormat`. A large picture is dithered on `ditherWorkers` threads of its own
// (TBlackWhiteDither: 0 for one per processor, negative for none).
[[nodiscard]] TTargetFile ConvertToPcx(const std::filesystem::path& source,
                                       const std::filesystem::path& target, TSourceType sourceType,
                                       std::optional<std::uint64_t> seed, TConversionMemory& memory,
                                       TJPEGPixelFormat pixelFormat = TJPEGPixelFormat::jf24Bit,
                                       const TTargetPolicy& policy = {}, int ditherWorkers = 0);

}  // namespace tessaro::conversion
