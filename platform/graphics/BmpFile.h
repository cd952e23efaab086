#pragma once

#include <filesystem>

#include "platform/graphics/Bitmap.h"

namespace tessaro {

// Reads a Windows bitmap file: OS/2 core and Windows info headers, 1 to 32 bits per pixel,
// bit fields, RLE8 and RLE4 (expanded to 32 bits), bottom-up and top-down. Uncompressed
// pictures keep the file's own format, colour table and row order. An empty file gives the
// empty bitmap.
//
// Fails with EFOpenError when the file cannot be opened, EReadError when it ends inside its
// headers, masks or colour table, EInvalidGraphic when it is no valid bitmap, and EWin32Error
// when its pixels would not fit in memory. Pixel data shorter than announced is taken as far
// as it goes.
TBitmap LoadBitmapFromFile(const std::filesystem::path& path);

// Writes a bitmap as an uncompressed BMP file with a 40-byte info header, bottom row first.
// 8-bit bitmaps keep their colour table (written with 256 entries); every other format is
// written with 24 bits per pixel. An empty bitmap gives an empty file. The target is replaced
// only once it is complete: EFCreateError when it cannot be created, EWriteError when writing
// fails, and then nothing of it remains.
void SaveBitmapToFile(const TBitmap& bitmap, const std::filesystem::path& path);

}  // namespace tessaro
