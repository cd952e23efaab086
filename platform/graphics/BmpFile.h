#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/system/TargetFile.h"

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
// fails, and then nothing of it remains. EInvalidGraphic, before the target is created, for a
// file of 4 GiB or more, whose sizes the header's 32-bit fields cannot hold.
void SaveBitmapToFile(const TBitmap& bitmap, const std::filesystem::path& path);

// Writes an uncompressed BMP file of 24 bits, or 8 bits with a colour table of 256 entries, into
// a target file as SaveBitmapToFile lays it out, from rows that arrive top row first in bands
// of up to kBandRows rows, the first of each band a multiple of kBandRows. Each band is written
// at its place in the bottom-up file as soon as its last row is done, so only one band is held.
class TBmpRowWriter {
  public:
    static constexpr int kBandRows = 16;

    // EInvalidGraphic when the file would reach 4 GiB; writes nothing yet.
    TBmpRowWriter(int width, int height, TPixelFormat format);

    // The file and info headers and, for 8 bits, the colour table (black behind `palette`).
    void WriteHeaders(TTargetFile& target, const std::vector<TRGBQuad>& palette) const;
    // Where row y (counted from the top) is to be put; its padding bytes are zero.
    std::uint8_t* Row(int y) noexcept;
    // Row y is complete; after the last row of a band the band goes to the file.
    void RowDone(TTargetFile& target, int y);

  private:
    int width_;
    int height_;
    TPixelFormat format_;
    std::uint32_t pixelOffset_ = 0;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t> band_;
};

}  // namespace tessaro
