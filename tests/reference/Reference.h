#pragma once

// Whole-picture forms of what the conversions do row by row, for the tests and the fuzz targets
// to compare against: the whole-file BMP reader (the differential fuzzer's second opinion), a
// JPEG file decoded into one bitmap, a bitmap written as a BMP file or dithered as a whole. None
// of it is part of the program.

#include <cstdint>
#include <filesystem>
#include <span>

#include "Bitmap.h"
#include "platform/graphics/JpegFile.h"
#include "platform/graphics/RowSource.h"
#include "platform/system/ProcessMemory.h"

namespace tessaro::reference {

// The memory of one conversion under a process limit of its own, for a test or a fuzz target
// that converts outside a batch run.
struct TStandaloneMemory {
    explicit TStandaloneMemory(std::uint64_t limit = DefaultMemoryLimit()) : process(limit) {}
    TProcessMemory process;
    TConversionMemory conversion{process};
};

// The same for one call whose charges all end with it: `ConvertToJpeg(a, b, TCallMemory())`.
struct TCallMemory : TStandaloneMemory {
    // NOLINTNEXTLINE(google-explicit-constructor): it stands in for the memory argument.
    operator TConversionMemory&() { return conversion; }
};

// Reads a Windows bitmap file whole: uncompressed pictures keep the file's own format, colour
// table and row order (their pixel bytes read in one piece, short data leaving zeros), RLE ones
// are expanded to 32 bits, black where the data sets no pixel. An empty file gives the empty
// bitmap. The same errors as TBmpRowReader.
// `limit` bounds the pixel bytes, as a conversion's memory would (EWin32Error beyond it).
TBitmap LoadBitmapFromFile(const std::filesystem::path& path,
                           std::uint64_t limit = DefaultMemoryLimit());

// Writes a bitmap as the program writes BMP files: 8-bit bitmaps with their colour table, every
// other format as 24 bits. Committed under `path`; an empty bitmap gives an empty file.
void SaveBitmapToFile(const TBitmap& bitmap, const std::filesystem::path& path);

// A JPEG file (or bytes, through a temporary file) decoded whole: rows as TJpegRowReader hands
// them out, in a bottom-up bitmap of its format and palette.
TBitmap DecodeJpeg(const std::filesystem::path& path,
                   TJPEGPixelFormat pixelFormat = TJPEGPixelFormat::jf24Bit);
TBitmap DecodeJpegBytes(std::span<const std::uint8_t> bytes,
                        TJPEGPixelFormat pixelFormat = TJPEGPixelFormat::jf24Bit);

// Every row of a source in a bottom-up bitmap of its format (and palette).
TBitmap ReadAll(TRowSource& source);

// The rows of a bitmap top row first: pf24bit and pf8bit as stored, every other format as
// pf24bit.
class TBitmapRows final : public TRowSource {
  public:
    explicit TBitmapRows(const TBitmap& bitmap);
    int Width() const override { return bitmap_.Width(); }
    int Height() const override { return bitmap_.Height(); }
    TPixelFormat Format() const override { return format_; }
    const std::vector<TRGBQuad>& Palette() override { return palette_; }
    const std::uint8_t* NextRow() override;

  private:
    const TBitmap& bitmap_;
    TPixelFormat format_;
    std::vector<TRGBQuad> palette_;
    std::vector<std::uint8_t> row_;
    int next_ = 0;
};

// The dither of the PCX conversion over a whole bitmap, into a one-bit bitmap whose table is
// black (0) and white (1).
TBitmap ReduceToBlackAndWhite(const TBitmap& picture, std::uint64_t seed);
// A JPEG file decoded and dithered as the JPEG-to-PCX conversion does it.
TBitmap DecodeToBlackAndWhite(const std::filesystem::path& path, std::uint64_t seed);

// The colour of one pixel of a bitmap, whatever its format.
TColor PixelColor(const TBitmap& bitmap, int x, int y);
// A 24-bit copy of a bitmap, bottom-up.
TBitmap ConvertedTo24Bit(const TBitmap& bitmap);

}  // namespace tessaro::reference
