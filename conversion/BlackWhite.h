#pragma once

// Reduction of a picture to pure black and white by a random-threshold dither: a pixel becomes
// white with probability Grauwert(colour) / 16, where a colour's Grauwert (gray level 0..15) is
// the sum of its three components, integer-divided by 48.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/PixelMemory.h"
#include "platform/graphics/RowSource.h"

namespace tessaro::conversion {

// The ways the processor can run the row dither. Scalar runs everywhere; the others only where
// the processor has the instructions, which is checked while the program runs.
enum class TDitherPath : std::uint8_t { Scalar, Ssse3, Avx2 };
std::vector<TDitherPath> AvailableDitherPaths();
TDitherPath FastestDitherPath();

// A fast, well-mixed generator of uniform values 0..15 (xorshift64*), each 64-bit output
// giving sixteen of them, lowest four bits first.
class TDitherRandom {
  public:
    explicit TDitherRandom(std::uint64_t seed);
    // The generator of `seed` as it stands once it has handed out `values` values, reached in
    // about as many steps as `values` has bits: the generator is linear over the two-element
    // field, so a jump is a product with a power of its step's matrix.
    static TDitherRandom At(std::uint64_t seed, std::uint64_t values);
    // The next `count` values, one per byte.
    void Fill(std::uint8_t* values, std::size_t count);

    // The `count` values of the generator of `seed` from value `first` on: those At(seed, first)
    // and Fill would give. Each step of one generator waits on the one before, so the words are
    // drawn as several streams side by side, each jumped to its own stretch of them. `room`
    // holds DrawRoom(count) bytes; the values begin at the pointer returned, inside it.
    static std::size_t DrawRoom(std::size_t count);
    static const std::uint8_t* Draw(std::uint64_t seed, std::uint64_t first, std::size_t count,
                                    std::uint8_t* room, TDitherPath path);

  private:
    std::uint64_t NextWord();
    std::uint64_t state_;
    std::uint64_t pending_ = 0;  // values not handed out yet, lowest first
    int pendingCount_ = 0;
};

// A seed from the clock, different for every call, also from several threads at once.
std::uint64_t ClockSeed();

// Dithers one row of `width` pixels (blue, green, red triples) with one draw per pixel into
// packed bits, eight pixels a byte, leftmost in the most significant bit, a set bit white. A pixel
// is white when its draw is below its Grauwert. Bits past the row's end are set, as the white
// margin of a PCX file needs. Writes ceil(width / 8) bytes.
void DitherRow(const std::uint8_t* bgr, const std::uint8_t* draws, std::size_t width,
               std::uint8_t* bits, TDitherPath path);

// The row filter between a reader and the PCX writer: hands out the rows of `source` (pf24bit,
// or pf8bit looked up in its table) dithered to pf1bit rows whose table is black (0) and white
// (1). For every pixel, left to right and top to bottom, it draws a value r first; the pixel
// becomes white when r < Grauwert of its colour. Its buffers are a few bytes per pixel of one row
// and the draws of up to 64 KiB of rows, charged to the conversion's `memory`.
//
// A large picture whose source offers bands (TRowBands) is read and dithered a band at a time
// on `workers` threads, each drawing from where the draws of its band begin; the rows and every
// draw are those of the one-thread dither. `workers` 0 takes one thread per processor the
// process may run on (at most kMostDitherWorkers) for a picture of a megapixel or more, and
// none below or on one processor; a negative count takes none. Their buffers, a few bands, are
// charged before the first row. Where no thread can be started, the dither runs on the caller's
// thread alone.
inline constexpr int kMostDitherWorkers = 6;
class TBlackWhiteDither final : public TRowSource {
  public:
    TBlackWhiteDither(TRowSource& source, std::uint64_t seed, TConversionMemory& memory,
                      int workers = 0);
    ~TBlackWhiteDither() override;
    TBlackWhiteDither(const TBlackWhiteDither&) = delete;
    TBlackWhiteDither& operator=(const TBlackWhiteDither&) = delete;

    int Width() const override { return source_.Width(); }
    int Height() const override { return source_.Height(); }
    TPixelFormat Format() const override { return TPixelFormat::pf1bit; }
    const std::vector<TRGBQuad>& Palette() override { return palette_; }
    const std::uint8_t* NextRow() override;

  private:
    // The dither tests ask whether the rows run in bands (tests/ConversionInside.h).
    friend struct TConversionInside;

    class TBands;
    TRowSource& source_;
    std::size_t width_;
    std::uint64_t seed_;
    // Rows whose draws are made at once where the rows are dithered here (DrawRows).
    std::size_t drawRows_;
    TDitherPath path_;
    std::vector<TRGBQuad> palette_;
    // Table rows are dithered as the true colour their table gives.
    bool indexed_;
    bool tableKnown_ = false;
    TRowConverter tableRows_{TPixelFormat::pf8bit};
    TPixelMemory trueColor_;
    TPixelMemory draws_;
    const std::uint8_t* drawn_ = nullptr;  // the draws of the next row, where drawn
    std::size_t row_ = 0;                  // the rows dithered here so far
    TPixelMemory bits_;
    std::unique_ptr<TBands> bands_;
};

}  // namespace tessaro::conversion
