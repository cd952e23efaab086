#pragma once

// Reduction of a picture to pure black and white by a random-threshold dither: a pixel becomes
// white with probability Grauwert(colour) / 16.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/JpegImage.h"

namespace tessaro::conversion {

// The gray level 0..15 of a colour: the sum of its three components, integer-divided by 48.
int Grauwert(TColor color);

// A fast, well-mixed generator of uniform values 0..15 (xorshift64*), each 64-bit output
// giving sixteen of them, lowest four bits first.
class TDitherRandom {
  public:
    explicit TDitherRandom(std::uint64_t seed);
    // The next `count` values, one per byte.
    void Fill(std::uint8_t* values, std::size_t count);

  private:
    std::uint64_t NextWord();
    std::uint64_t state_;
    std::uint64_t pending_ = 0;  // values not handed out yet, lowest first
    int pendingCount_ = 0;
};

// A seed from the clock, different for every call, also from several threads at once.
std::uint64_t ClockSeed();

// The ways the processor can run the row dither. Scalar runs everywhere; the others only where
// the processor has the instructions, which is checked while the program runs.
enum class TDitherPath { Scalar, Ssse3, Avx2 };
std::vector<TDitherPath> AvailableDitherPaths();
TDitherPath FastestDitherPath();

// Dithers one row of `width` pixels (blue, green, red triples) with one draw per pixel, straight
// into the data of a one-bit PCX line: for every group of eight pixels the run byte 0xC1, then
// the eight pixels, leftmost in the most significant bit, a set bit white. A pixel is white when
// its draw is below its Grauwert. Bits past the row's end are set, as the white margin needs.
// Writes 2 * ceil(width / 8) bytes.
void DitherPcxRow(const std::uint8_t* bgr, const std::uint8_t* draws, std::size_t width,
                  std::uint8_t* out, TDitherPath path);

// Dithers rows handed to it top to bottom, drawing for every pixel, left to right, a value r
// first; the pixel becomes white when r < Grauwert of its colour. The work buffer is one byte
// per pixel of a row.
class TBlackWhiteDither {
  public:
    TBlackWhiteDither(int width, std::uint64_t seed);
    // Row as blue, green, red triples, into PCX line data as DitherPcxRow describes it.
    void DitherRow(const std::uint8_t* bgr, std::uint8_t* pcxLine);

  private:
    std::size_t width_;
    TDitherRandom random_;
    std::vector<std::uint8_t> draws_;
    TDitherPath path_;
};

// Takes the rows of a decoding JPEG picture and hands them on as true colour, whatever form
// the codec gives them in (table rows are looked up), a few rows of buffer at a time.
class TTrueColorJpegSink : public TJPEGRowSink {
  public:
    void Begin(int width, int height, TPixelFormat format) final;
    void SetPalette(std::vector<TRGBQuad> palette) final;
    std::uint8_t* Row(int y) final;
    void RowDone(int y) final;

  protected:
    // The picture's size, before the first row; the place to refuse a size.
    virtual void Start(int width, int height) = 0;
    // The next row, top row first, as blue, green, red triples.
    virtual void TrueColorRow(const std::uint8_t* bgr) = 0;

  private:
    int width_ = 0;
    bool indexed_ = false;
    std::size_t rowBytes_ = 0;
    std::vector<std::uint8_t> rows_;
    std::vector<std::uint8_t> trueColor_;
    // Table rows are dithered as the true colour their table gives.
    TRowConverter tableRows_{TPixelFormat::pf8bit};
};

// Dithers a whole picture of any format, rows read as true colour, into a one-bit bitmap whose
// table is black (0) and white (1). The conversion itself streams; this whole-picture form is
// the reference the fuzzers and tests look at.
TBitmap ReduceToBlackAndWhite(const TBitmap& picture, std::uint64_t seed);

// Decodes a JPEG picture row by row into the dither. The result equals ReduceToBlackAndWhite
// of the decoded bitmap.
TBitmap DecodeToBlackAndWhite(const TJPEGImage& jpeg, std::uint64_t seed);

}  // namespace tessaro::conversion
