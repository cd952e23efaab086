#include "conversion/BlackWhite.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The sixteen values of one word: value 2k sits in the low half of byte k, value 2k + 1 in its
// high half.
void SpreadWord(std::uint64_t word, std::uint8_t* values) {
    const std::uint64_t even = word & 0x0F0F0F0F0F0F0F0Full;
    const std::uint64_t odd = (word >> 4) & 0x0F0F0F0F0F0F0F0Full;
#ifdef __SSE2__
    const __m128i interleaved = _mm_unpacklo_epi8(_mm_set_epi64x(0, static_cast<long long>(even)),
                                                  _mm_set_epi64x(0, static_cast<long long>(odd)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values), interleaved);
#else
    for (int k = 0; k < 8; ++k) {
        values[2 * k] = static_cast<std::uint8_t>(even >> (8 * k));
        values[2 * k + 1] = static_cast<std::uint8_t>(odd >> (8 * k));
    }
#endif
}

// The one-bit bitmap rows of PCX line data: every second byte.
void UnpackPcxLine(const std::uint8_t* line, std::size_t bytes, std::uint8_t* row) {
    for (std::size_t i = 0; i < bytes; ++i)
        row[i] = line[2 * i + 1];
}

// Keeps the dithered rows in a one-bit bitmap.
class BitmapDitherSink : public TTrueColorJpegSink {
  public:
    explicit BitmapDitherSink(std::uint64_t seed) : seed_(seed) {}
    TBitmap TakeResult() { return std::move(result_); }

  protected:
    void Start(int width, int height) override;
    void TrueColorRow(const std::uint8_t* bgr) override;

  private:
    std::uint64_t seed_;
    TBitmap result_;
    std::optional<TBlackWhiteDither> dither_;
    std::vector<std::uint8_t> line_;
    int y_ = 0;
};

TBitmap BlackWhiteBitmap(int width, int height) {
    TBitmap result(width, height, TPixelFormat::pf1bit, true);
    result.SetPalette({TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}});
    return result;
}

void BitmapDitherSink::Start(int width, int height) {
    result_ = BlackWhiteBitmap(width, height);
    dither_.emplace(width, seed_);
    line_.resize((std::size_t(width) + 7) / 8 * 2);
}

void BitmapDitherSink::TrueColorRow(const std::uint8_t* bgr) {
    dither_->DitherRow(bgr, line_.data());
    UnpackPcxLine(line_.data(), line_.size() / 2, result_.ScanLine(y_++));
}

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
    for (; count >= 16; count -= 16, values += 16)
        SpreadWord(NextWord(), values);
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

TBlackWhiteDither::TBlackWhiteDither(int width, std::uint64_t seed)
    : width_(static_cast<std::size_t>(width)),
      random_(seed),
      draws_(width_),
      path_(FastestDitherPath()) {}

void TBlackWhiteDither::DitherRow(const std::uint8_t* bgr, std::uint8_t* pcxLine) {
    random_.Fill(draws_.data(), width_);
    DitherPcxRow(bgr, draws_.data(), width_, pcxLine, path_);
}

void TTrueColorJpegSink::Begin(int width, int height, TPixelFormat format) {
    // The same limit as for the bitmap the picture would otherwise be decoded into.
    CheckedBitmapBytes(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                       format);
    Start(width, height);
    width_ = width;
    indexed_ = format == TPixelFormat::pf8bit;
    rowBytes_ = std::size_t(width) * (indexed_ ? 1 : 3);
    rows_.resize(rowBytes_ * kRowsInFlight);
    trueColor_.resize(indexed_ ? 3 * std::size_t(width) : 0);
}

void TTrueColorJpegSink::SetPalette(std::vector<TRGBQuad> palette) {
    tableRows_.SetPalette(palette);
}

std::uint8_t* TTrueColorJpegSink::Row(int y) {
    return rows_.data() + rowBytes_ * static_cast<std::size_t>(y % kRowsInFlight);
}

void TTrueColorJpegSink::RowDone(int y) {
    const std::uint8_t* row = Row(y);
    if (indexed_) {
        tableRows_.Convert(row, width_, trueColor_.data());
        row = trueColor_.data();
    }
    TrueColorRow(row);
}

TBitmap ReduceToBlackAndWhite(const TBitmap& picture, std::uint64_t seed) {
    TBitmap result = BlackWhiteBitmap(picture.Width(), picture.Height());
    TBlackWhiteDither dither(picture.Width(), seed);
    const auto width = static_cast<std::size_t>(picture.Width());
    const bool trueColor = picture.PixelFormat() == TPixelFormat::pf24bit;
    std::vector<std::uint8_t> converted(trueColor ? 0 : 3 * width);
    std::vector<std::uint8_t> line((width + 7) / 8 * 2);
    for (int y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* bgr = picture.ScanLine(y);
        if (!trueColor) {
            picture.ConvertRowTo24Bit(y, converted.data());
            bgr = converted.data();
        }
        dither.DitherRow(bgr, line.data());
        UnpackPcxLine(line.data(), line.size() / 2, result.ScanLine(y));
    }
    return result;
}

TBitmap DecodeToBlackAndWhite(const TJPEGImage& jpeg, std::uint64_t seed) {
    BitmapDitherSink sink(seed);
    jpeg.DecodeInto(sink);
    return sink.TakeResult();
}

}  // namespace tessaro::conversion
