#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/graphics/Bitmap.h"

namespace tessaro::conversion {

// The raster a PCX file holds: the picture padded with white to a width that is a multiple of
// 32 and a height that is a multiple of 16.
std::int64_t PaddedPcxWidth(std::int64_t width);
std::int64_t PaddedPcxHeight(std::int64_t height);

// Writes a black-and-white picture as a one-bit PCX file (version 5, one plane, every data
// byte run-length coded as a run of one). A pixel that reads back as exactly white is a set
// bit, every other one a clear bit; the margin is white. The target is replaced only once it is
// complete: EFCreateError when it cannot be created, EWriteError when writing fails.
// A picture wider or taller than 65536 pixels does not fit the header's 16-bit fields and
// fails with EInvalidGraphic.
void SavePcxToFile(const TBitmap& picture, const std::filesystem::path& path);

}  // namespace tessaro::conversion
