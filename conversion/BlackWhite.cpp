#include "conversion/BlackWhite.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace tessaro::conversion {
namespace {

constexpr int kRowsInFlight = 16;

// SplitMix64, to spread any seed (also 0) over the generator's state.
std::uint64_t Mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// Takes decoded rows (true colour or table indices) into the dither, a few rows at a time.
class DitherSink : public TJPEGRowSink {
  public:
    explicit DitherSink(std::uint64_t seed) : seed_(seed) {}

    void Begin(int width, int height, TPixelFormat format) override {
        // The same limit as for the bitmap the picture would otherwise be decoded into.
        CheckedBitmapBytes(width, height, format);
        bytesPerPixel_ = format == TPixelFormat::pf8bit ? 1 : 3;
        rowBytes_ = std::size_t(width) * bytesPerPixel_;
        rows_.resize(rowBytes_ * kRowsInFlight);
        trueColor_.resize(bytesPerPixel_ == 1 ? 3 * std::size_t(width) : 0);
        dither_.emplace(width, height, seed_);
    }
    void SetPalette(std::vector<TRGBQuad> palette) override {
        std::copy(palette.begin(), palette.begin() + std::min<std::size_t>(palette.size(), 256),
                  palette_.begin());
    }
    std::uint8_t* Row(int y) override { return rows_.data() + rowBytes_ * (y % kRowsInFlight); }
    void RowDone(int y) override {
        const std::uint8_t* row = Row(y);
        if (bytesPerPixel_ == 1) {
            // Table rows are dithered as the true colour their table gives.
            std::uint8_t* bgr = trueColor_.data();
            for (std::size_t x = 0; x < rowBytes_; ++x, bgr += 3) {
                const TRGBQuad& entry = palette_[row[x]];
                bgr[0] = entry.rgbBlue, bgr[1] = entry.rgbGreen, bgr[2] = entry.rgbRed;
            }
            row = trueColor_.data();
        }
        dither_->DitherRow(y, row);
    }
    TBitmap TakeResult() { return dither_ ? dither_->TakeResult() : TBitmap(); }

  private:
    std::uint64_t seed_;
    std::optional<TBlackWhiteDither> dither_;
    int bytesPerPixel_ = 3;
    std::size_t rowBytes_ = 0;
    std::vector<std::uint8_t> rows_;
    std::vector<std::uint8_t> trueColor_;
    std::array<TRGBQuad, 256> palette_{};
};

}  // namespace

int Grauwert(TColor color) {
    return static_cast<int>(RedOf(color) + GreenOf(color) + BlueOf(color)) / 48;
}

TDitherRandom::TDitherRandom(std::uint64_t seed) : state_(Mix(seed) | 1) {}

std::uint64_t TDitherRandom::NextWord() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
}

void TDitherRandom::Fill(std::uint8_t* values, std::size_t count) {
    for (; count > 0 && pendingCount_ > 0; --count, --pendingCount_, pending_ >>= 4)
        *values++ = pending_ & 0xF;
    for (; count >= 16; count -= 16, values += 16) {
        // Value 2k sits in the low half of byte k, value 2k + 1 in its high half.
        const std::uint64_t word = NextWord();
        const std::uint64_t even = word & 0x0F0F0F0F0F0F0F0Full;
        const std::uint64_t odd = (word >> 4) & 0x0F0F0F0F0F0F0F0Full;
        for (int k = 0; k < 8; ++k) {
            values[2 * k] = static_cast<std::uint8_t>(even >> (8 * k));
            values[2 * k + 1] = static_cast<std::uint8_t>(odd >> (8 * k));
        }
    }
    if (count > 0) {
        pending_ = NextWord();
        pendingCount_ = 16;
        for (; count > 0; --count, --pendingCount_, pending_ >>= 4)
            *values++ = pending_ & 0xF;
    }
}

std::uint64_t ClockSeed() {
    static std::atomic<std::uint64_t> calls{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) ^
           Mix(calls++);
}

TBlackWhiteDither::TBlackWhiteDither(int width, int height, std::uint64_t seed)
    : result_(width, height, TPixelFormat::pf1bit, true),
      random_(seed),
      draws_(std::size_t(width)),
      whiteFlags_(std::size_t(width) + 8) {
    result_.SetPalette({TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}});
}

void TBlackWhiteDither::DitherRow(int y, const std::uint8_t* bgr) {
    const auto width = static_cast<std::size_t>(result_.Width());
    random_.Fill(draws_.data(), width);
    // r < sum / 48 holds exactly when sum >= 48 (r + 1); in that form the loop needs neither
    // a division nor a table and the compiler turns it into vector code.
    std::uint8_t* __restrict white = whiteFlags_.data();
    const std::uint8_t* __restrict draw = draws_.data();
    const std::uint8_t* __restrict pixel = bgr;
    for (std::size_t x = 0; x < width; ++x) {
        const unsigned sum = pixel[3 * x] + pixel[3 * x + 1] + pixel[3 * x + 2];
        white[x] = sum >= 48u * draw[x] + 48u;
    }
    // Eight flags to a byte, the leftmost pixel in the most significant bit: multiplying the
    // eight 0-or-1 bytes by this constant gathers them, in that order, into the top byte.
    std::uint8_t* out = result_.ScanLine(y);
    for (std::size_t x = 0; x < width; x += 8) {
        std::uint64_t flags;
        std::memcpy(&flags, white + x, sizeof flags);
        *out++ = static_cast<std::uint8_t>((flags * 0x8040201008040201ull) >> 56);
    }
}

TBitmap ReduceToBlackAndWhite(const TBitmap& picture, std::uint64_t seed) {
    TBlackWhiteDither dither(picture.Width(), picture.Height(), seed);
    const bool trueColor = picture.PixelFormat() == TPixelFormat::pf24bit;
    std::vector<std::uint8_t> converted(trueColor ? 0 : 3 * std::size_t(picture.Width()));
    for (int y = 0; y < picture.Height(); ++y) {
        if (trueColor) {
            dither.DitherRow(y, picture.ScanLine(y));
        } else {
            picture.ConvertRowTo24Bit(y, converted.data());
            dither.DitherRow(y, converted.data());
        }
    }
    return dither.TakeResult();
}

TBitmap DecodeToBlackAndWhite(const TJPEGImage& jpeg, std::uint64_t seed) {
    DitherSink sink(seed);
    jpeg.DecodeInto(sink);
    return sink.TakeResult();
}

}  // namespace tessaro::conversion
