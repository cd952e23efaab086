#pragma once

// The one way a picture travels through a conversion: a reader is a row source, a writer pulls
// the rows of a source into its file, and a filter (the dither) is a source that reads another.
// Rows come top row first, each exactly once, so nothing needs more than a few rows at a time.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/graphics/Pixels.h"

namespace tessaro {

// How many rows a stage works on at once where it works on more than one: the JPEG decoder
// reads them in one call, the BMP writer gathers them before turning their order round.
inline constexpr int kBandRows = 16;

class TRowSource {
  public:
    virtual ~TRowSource() = default;

    // The picture's size and the form of its rows, known once the source is open: pf24bit rows
    // of blue, green, red triples, pf8bit rows of indices into Palette(), or pf1bit rows of
    // packed bits, leftmost pixel in the most significant bit.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual TPixelFormat Format() const = 0;
    bool Empty() const { return Width() == 0 || Height() == 0; }

    // The colour table of pf8bit and pf1bit rows. A source may have to start decoding to know
    // it, so it may fail as NextRow() does.
    virtual const std::vector<TRGBQuad>& Palette() = 0;

    // The next row, starting with the top one, valid until the next call. Height() calls give
    // the whole picture; a call past the last row fails with std::logic_error.
    virtual const std::uint8_t* NextRow() = 0;
};

// Refuses a source whose rows are of none of the formats `taken` with std::logic_error: a
// consumer handed rows it would misread is a programming error, never a user's.
void RequireFormat(const TRowSource& source, std::initializer_list<TPixelFormat> taken,
                   const char* consumer);

// Bytes per row of a source's format, without padding.
std::size_t RowBytes(int width, TPixelFormat format);

}  // namespace tessaro
