#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/PixelMemory.h"
#include "platform/graphics/Pixels.h"
#include "platform/graphics/RowSource.h"
#include "platform/system/FileStream.h"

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
// black in an RLE one, whose pixels the data never sets stay black. Its strips and rows are
// charged to the conversion's `memory`.
class TBmpRowReader final : public TRowSource {
  public:
    TBmpRowReader(const std::filesystem::path& path, TConversionMemory& memory);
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
// out top row first, so the rows of a picture larger than one band go to a scratch file in the
// temporary folder and come back from there band by band, last band first: the target is
// written front to back only, as file systems that write in order need it, and memory does not
// grow with the picture. The target is made once the source is read through, so the source's
// errors come first. EInvalidGraphic (CheckBmpSize) before the first row; an empty picture
// gives an empty file. Its band is charged to the conversion's `memory`.
[[nodiscard]] TTargetFile WriteBmp(TRowSource& source, const std::filesystem::path& path,
                                   TConversionMemory& memory);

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

// The index every pixel of an RLE picture starts with: one that reads as black, as the pixels
// the data never sets must, since the table may give index 0 any colour. Nothing where every
// index of a full table is a colour other than black; unset pixels are then told apart by a
// mask of the pixels set.
std::optional<std::uint8_t> UnsetRleIndex(const TLayout& layout);

// RLE data has no row index and may jump between rows, so an RLE picture is expanded whole into
// rows of one index a pixel, width bytes each, bottom row first, as the palette path of an
// uncompressed 8-bit picture takes them: the one place a conversion holds a whole picture.
// Pixels the data never sets keep `unset`; `setMask`, where given, gets one bit for every pixel
// set (row after row, most significant bit first).
void ExpandRle(TFileStream& stream, const TLayout& layout, std::uint8_t unset,
               std::uint8_t* indices, std::uint8_t* setMask);

}  // namespace bmp

}  // namespace tessaro
