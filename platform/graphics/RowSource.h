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

class TRowBands;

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

    // Sources whose rows can also be read in any order, from several threads at once, offer
    // that here (see TRowBands); null for the others. A consumer takes the rows one way or the
    // other, never both.
    virtual const TRowBands* Bands() const { return nullptr; }
};

// Random access to the pf24bit rows of a source whose rows lie in a file as they are: bands of
// rows are read with positional reads into buffers of the caller's, so that several threads
// can each read and work on a band of their own while the file system copies every byte once.
// The calls are const and safe from several threads at once; what a call needs beyond the
// source's own state is in its buffer.
class TRowBands {
  public:
    virtual ~TRowBands() = default;
    // Bytes of the buffer a band of `rows` rows needs.
    virtual std::size_t BandBytes(int rows) const = 0;
    // The rows [first, first + count) of the picture, row 0 the top one, as pf24bit rows:
    // rows[i] points to row first + i, inside `buffer` (BandBytes(count) bytes), valid until the
    // buffer is used again. Fails as NextRow() would for those rows.
    virtual void ReadBand(int first, int count, std::uint8_t* buffer,
                          const std::uint8_t** rows) const = 0;
};

// Refuses a source whose rows are of none of the formats `taken` with std::logic_error: a
// consumer handed rows it would misread is a programming error, never a user's.
void RequireFormat(const TRowSource& source, std::initializer_list<TPixelFormat> taken,
                   const char* consumer);

// Bytes per row of a source's format, without padding.
std::size_t RowBytes(int width, TPixelFormat format);

}  // namespace tessaro
