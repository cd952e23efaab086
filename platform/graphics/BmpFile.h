#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/RowSource.h"
#include "platform/system/FileStream.h"
#include "platform/system/TargetFile.h"

namespace tessaro {

// Reads a Windows bitmap file's rows one after another, top row first, as pf24bit rows: OS/2
// core and Windows info headers, 1 to 32 bits per pixel, bit fields, RLE8 and RLE4, bottom-up
// and top-down. An empty file gives the empty picture.
//
// Fails with EFOpenError when the file cannot be opened, EReadError when it ends inside its
// headers, masks or colour table, EInvalidGraphic when it is no valid bitmap, and EWin32Error
// when its pixels would not fit in memory or are implausibly many for the file. Pixel data
// shorter than announced is taken as far as it goes; the pixels it does not reach read as zero
// bytes: black in a true-colour picture, the colour of table entry 0 in a table picture, and
// black in an RLE one, whose pixels the data never sets stay black.
class TBmpRowReader final : public TRowSource {
  public:
    explicit TBmpRowReader(const std::filesystem::path& path);
    ~TBmpRowReader() override;
    TBmpRowReader(const TBmpRowReader&) = delete;
    TBmpRowReader& operator=(const TBmpRowReader&) = delete;

    int Width() const override;
    int Height() const override;
    TPixelFormat Format() const override { return TPixelFormat::pf24bit; }
    const std::vector<TRGBQuad>& Palette() override;
    const std::uint8_t* NextRow() override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// EInvalidGraphic when a BMP file of this size would reach 4 GiB, whose sizes the header's
// 32-bit fields cannot hold.
void CheckBmpSize(int width, int height, TPixelFormat format);

// Writes the rows of `source` (pf24bit, or pf8bit with its colour table written with 256
// entries, black behind its end) as an uncompressed BMP file with a 40-byte info header into a
// new target file at `path`. The file keeps its rows bottom row first while sources hand them
// out top row first, so a picture larger than one band is written band by band at each band's
// place as it is decoded; where the target's file system only writes front to back, the bands
// wait in a scratch file in the temporary folder instead and go into the target last band
// first (TLateTarget). Memory does not grow with the picture. The target's errors wait until the
// source is read through, so the source's errors come first. EInvalidGraphic (CheckBmpSize)
// before the first row; an empty picture gives an empty file.
[[nodiscard]] TTargetFile WriteBmp(TRowSource& source, const std::filesystem::path& path);

namespace bmp {

// A BMP file's header fields as the readers need them.
struct THeader {
    std::uint32_t pixelOffset = 0;
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative for top-down rows
    std::uint32_t planes = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t usedColors = 0;
    TBitFields masks;
    bool hasMasks = false;

    bool IsCore() const;
    bool IsRle() const;
    bool IsBitFields() const;
};

// Everything in front of the pixels, checked as TBmpRowReader checks it.
struct TLayout {
    THeader header;
    std::vector<TRGBQuad> palette;
    std::int64_t height = 0;
    bool topDown = false;
    // The pixel bytes the header announces and the picture can use, from the first one on;
    // the file may end before them.
    std::uint64_t dataStart = 0;
    std::uint64_t dataSize = 0;
};

// Reads and checks the headers and the colour table; the stream then stands at the first pixel
// byte. Not for an empty file.
TLayout ReadLayout(TFileStream& stream);

// RLE data has no row index and may jump between rows, so an RLE picture is expanded whole into
// a 32-bit bitmap: the one place a conversion holds a whole picture.
TBitmap ExpandRle(TFileStream& stream, const TLayout& layout);

}  // namespace bmp

}  // namespace tessaro
