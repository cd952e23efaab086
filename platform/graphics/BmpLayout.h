#pragma once

// What the BMP reader finds in front of a file's pixels, and its RLE expansion. Only
// TBmpRowReader uses it in the program; it is a header of its own for the tests' whole-file
// reader (tests/reference), which builds its pictures on the same header checks so that the
// differential tests and the BMP fuzz target compare the strip reader's rows, and nothing else,
// with a whole picture read in one piece.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/graphics/Pixels.h"
#include "platform/system/FileStream.h"

namespace tessaro {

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
// `indices` holds width x height bytes; pixels the data never sets keep `unset`. `setMask`,
// where given, holds (width x height + 7) / 8 zeroed bytes and gets one bit for every pixel set
// (row after row, most significant bit first).
void ExpandRle(TFileStream& stream, const TLayout& layout, std::uint8_t unset,
               std::uint8_t* indices, std::uint8_t* setMask);

}  // namespace bmp

}  // namespace tessaro
