#pragma once

// Reduction of a picture to pure black and white by a random-threshold dither: a pixel becomes
// white with probability Grauwert(colour) / 16.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "conversion/BatchRun.h"
#include "platform/graphics/Bitmap.h"

namespace tessaro::conversion {

// The gray level 0..15 of a colour: the sum of its three components, integer-divided by 48.
int Grauwert(TColor color);

// A fast, well-mixed generator of uniform 4-bit values (xorshift64*), each 64-bit output
// giving sixteen of them.
class TDitherRandom {
public:
    explicit TDitherRandom(std::uint64_t seed);
    unsigned NextLevel() {
        if (remaining_ == 0) Refill();
        --remaining_;
        const unsigned level = bits_ & 0xF;
        bits_ >>= 4;
        return level;
    }

private:
    void Refill();
    std::uint64_t state_;
    std::uint64_t bits_ = 0;
    int remaining_ = 0;
};

// A seed from the clock, different for every call.
std::uint64_t ClockSeed();

// Loads the working raster as the source type says: a BMP file through the bitmap reader, a
// JPEG file through the JPEG picture and its decoder.
std::shared_ptr<const TBitmap> LoadWorkingRaster(const std::filesystem::path& source,
                                                 TSourceType sourceType);

// Dithers a picture of any format, read as true colour, row by row from the top and left to
// right, one draw per pixel before its colour is read. The result is a one-bit bitmap of the
// same size whose table is black (0) and white (1).
TBitmap ReduceToBlackAndWhite(const TBitmap& picture, std::uint64_t seed);

}  // namespace tessaro::conversion
