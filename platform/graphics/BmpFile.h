#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/graphics/Bitmap.h"

namespace tessaro {

class TTargetFile;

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

// Reads a BMP file's rows one after another, top row first, as true colour, for conversions
// that need no whole picture. Opening checks the file as LoadBitmapFromFile does, with the same
// errors; rows the data does not reach are black.
class TBmpRowReader {
  public:
    explicit TBmpRowReader(const std::filesystem::path& path);
    ~TBmpRowReader();
    TBmpRowReader(const TBmpRowReader&) = delete;
    TBmpRowReader& operator=(const TBmpRowReader&) = delete;

    int Width() const noexcept;
    int Height() const noexcept;
    bool Empty() const noexcept { return Width() == 0 || Height() == 0; }
    // The next row, starting with the top one, as blue, green, red triples (3 x Width() bytes).
    // Valid until the next call.
    const std::uint8_t* ReadRow();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Writes a bitmap as an uncompressed BMP file with a 40-byte info header, bottom row first.
// 8-bit bitmaps keep their colour table (written with 256 entries); every other format is
// written with 24 bits per pixel. An empty bitmap gives an empty file. The target is replaced
// only once it is complete: EFCreateError when it cannot be created, EWriteError when writing
// fails, and then nothing of it remains.
void SaveBitmapToFile(const TBitmap& bitmap, const std::filesystem::path& path);

// Writes the same bytes into a target file the caller commits.
void WriteBitmapTo(const TBitmap& bitmap, TTargetFile& target);

}  // namespace tessaro
