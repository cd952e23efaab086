#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/graphics/PixelMemory.h"
#include "platform/graphics/RowSource.h"
#include "platform/system/TargetFile.h"

namespace tessaro::conversion {

// The raster a PCX file holds: the picture padded with white to a width that is a multiple of
// 32 and a height that is a multiple of 16.
std::int64_t PaddedPcxWidth(std::int64_t width);
std::int64_t PaddedPcxHeight(std::int64_t height);

// A picture wider or taller than 65536 pixels does not fit the header's 16-bit fields: fails
// with EInvalidGraphic, before any pixel is worked on.
void CheckPcxSize(std::int64_t width, std::int64_t height);

// Writes the rows of `source` (pf1bit, a set bit white) as a one-bit PCX file (version 5, one
// plane, every data byte run-length coded as a run of one) into a new target file at `path`,
// top row first, and the white rows of the margin behind them. Only a block of lines (about
// 64 KiB) is ever held, so memory does not grow with the picture. Checks the size (CheckPcxSize)
// before the first row; the target's own errors come only after the source was read through, so a
// source's error wins. Its block is charged to the conversion's `memory`.
[[nodiscard]] TTargetFile WritePcx(TRowSource& source, const std::filesystem::path& path,
                                   TConversionMemory& memory, const TTargetPolicy& policy = {});

}  // namespace tessaro::conversion
