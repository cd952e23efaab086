#pragma once

// Reduction of a picture to pure black and white by a random-threshold dither: a pixel becomes
// white with probability Grauwert(colour) / 16.

#include <cstddef>
#include <cstdint>
#include <filesystem>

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

// A seed from the clock, different for every call.
std::uint64_t ClockSeed();

// Dithers rows handed to it top to bottom, in true colour, into a one-bit bitmap whose table is
// black (0) and white (1). For every pixel, left to right, a value r is drawn first; the pixel
// becomes white when r < Grauwert of its colour.
class TBlackWhiteDither {
  public:
    TBlackWhiteDither(int width, int height, std::uint64_t seed);
    // Row y as blue, green, red triples.
    void DitherRow(int y, const std::uint8_t* bgr);
    TBitmap TakeResult() { return std::move(result_); }

  private:
    TBitmap result_;
    TDitherRandom random_;
    std::vector<std::uint8_t> draws_;
    // One byte per pixel, 1 for white, with room for a last group of eight.
    std::vector<std::uint8_t> whiteFlags_;
};

// Dithers a whole picture of any format, rows read as true colour.
TBitmap ReduceToBlackAndWhite(const TBitmap& picture, std::uint64_t seed);

// Decodes a JPEG picture row by row straight into the dither, so no whole true-colour copy of
// the picture is ever made. The result equals ReduceToBlackAndWhite of the decoded bitmap.
TBitmap DecodeToBlackAndWhite(const TJPEGImage& jpeg, std::uint64_t seed);

}  // namespace tessaro::conversion
