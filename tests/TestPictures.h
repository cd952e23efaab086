#pragma once

// Pictures made for the tests, written as BMP files by an encoder of the tests' own, so the
// expected colours of every pixel are known without asking the program under test.

#include <cstdint>
#include <vector>

#include "Bitmap.h"

namespace tessaro::test {

struct TTestPicture {
    int width = 0;
    int height = 0;
    std::vector<TColor> pixels;  // row by row from the top
    TColor At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A picture of noise and gradients whose colours the given bit depth can hold exactly: at most
// 2^bits table colours for 1 to 8 bits, 5-bit channel values that every reader widens alike
// for 16 bits, any colour for 24 and 32 bits.
TTestPicture MakeTestPicture(int width, int height, int bitsPerPixel, std::uint32_t seed);

// A picture of one colour.
TTestPicture UniformPicture(int width, int height, TColor color);

// Encodes a picture as an uncompressed BMP file of the given depth (16 and 32 bits with
// bit-field masks), bottom-up or top-down, with zero resolution fields.
std::vector<std::uint8_t> EncodeBmp(const TTestPicture& picture, int bitsPerPixel,
                                    bool topDown = false);

}  // namespace tessaro::test
