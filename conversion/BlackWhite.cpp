#include "conversion/BlackWhite.h"

#include <array>
#include <atomic>
#include <chrono>
#include <vector>

#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegImage.h"

namespace tessaro::conversion {
namespace {

constexpr int kMaxComponentSum = 3 * 255;

int GrauwertOfSum(int componentSum) { return componentSum / 48; }

// The gray level of every possible component sum, so the dither needs no division per pixel.
const std::array<std::uint8_t, kMaxComponentSum + 1>& LevelOfSum() {
    static const auto table = [] {
        std::array<std::uint8_t, kMaxComponentSum + 1> levels{};
        for (int sum = 0; sum <= kMaxComponentSum; ++sum)
            levels[sum] = static_cast<std::uint8_t>(GrauwertOfSum(sum));
        return levels;
    }();
    return table;
}

// SplitMix64, to spread any seed (also 0) over the generator's state.
std::uint64_t Mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

}  // namespace

int Grauwert(TColor color) {
    return GrauwertOfSum(static_cast<int>(RedOf(color) + GreenOf(color) + BlueOf(color)));
}

TDitherRandom::TDitherRandom(std::uint64_t seed) : state_(Mix(seed) | 1) {}

void TDitherRandom::Refill() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    bits_ = state_ * 0x2545F4914F6CDD1Dull;
    remaining_ = 16;
}

std::uint64_t ClockSeed() {
    static std::atomic<std::uint64_t> calls{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) ^
           Mix(calls++);
}

std::shared_ptr<const TBitmap> LoadWorkingRaster(const std::filesystem::path& source,
                                                 TSourceType sourceType) {
    if (sourceType == TSourceType::Bitmaps)
        return std::make_shared<const TBitmap>(LoadBitmapFromFile(source));
    TJPEGImage jpeg;
    jpeg.LoadFromFile(source);
    return jpeg.Bitmap();
}

TBitmap ReduceToBlackAndWhite(const TBitmap& picture, std::uint64_t seed) {
    TBitmap result(picture.Width(), picture.Height(), TPixelFormat::pf1bit, true);
    result.SetPalette({TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}});
    const auto& levelOf = LevelOfSum();
    TDitherRandom random(seed);
    const bool trueColor = picture.PixelFormat() == TPixelFormat::pf24bit;
    std::vector<std::uint8_t> converted(trueColor ? 0 : 3 * std::size_t(picture.Width()));

    for (int y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* bgr = picture.ScanLine(y);
        if (!trueColor) {
            picture.ConvertRowTo24Bit(y, converted.data());
            bgr = converted.data();
        }
        std::uint8_t* out = result.ScanLine(y);
        unsigned byte = 0;
        for (int x = 0; x < picture.Width(); ++x, bgr += 3) {
            const unsigned draw = random.NextLevel();
            const bool white = draw < levelOf[bgr[0] + bgr[1] + bgr[2]];
            // The leftmost pixel of each group of eight lands in the most significant bit.
            byte = (byte << 1) | (white ? 1u : 0u);
            if ((x & 7) == 7) {
                *out++ = static_cast<std::uint8_t>(byte);
                byte = 0;
            }
        }
        if (picture.Width() & 7) *out = static_cast<std::uint8_t>(byte << (8 - (picture.Width() & 7)));
    }
    return result;
}

}  // namespace tessaro::conversion
