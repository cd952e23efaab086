#include "conversion/BlackWhite.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tessaro::conversion {
namespace {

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

// The thirty-two values of two words, the first word's first, each spread as SpreadWord does:
// one pass of the vector unit for both halves where the processor has SSE2.
void SpreadTwoWords(std::uint64_t first, std::uint64_t second, std::uint8_t* values) {
#ifdef __SSE2__
    const __m128i words =
        _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
    const __m128i lowHalves = _mm_set1_epi8(0x0F);
    const __m128i even = _mm_and_si128(words, lowHalves);
    const __m128i odd = _mm_and_si128(_mm_srli_epi64(words, 4), lowHalves);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values), _mm_unpacklo_epi8(even, odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 16), _mm_unpackhi_epi8(even, odd));
#else
    SpreadWord(first, values);
    SpreadWord(second, values + 16);
#endif
}

// Whether the dither's source hands out table rows; the dither takes those and true colour.
bool TakesTableRows(const TRowSource& source) {
    RequireFormat(source, {TPixelFormat::pf24bit, TPixelFormat::pf8bit}, "TBlackWhiteDither");
    return source.Format() == TPixelFormat::pf8bit;
}

}  // namespace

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
    for (; count >= 32; count -= 32, values += 32) {
        // Drawn one after the other: the order of a call's arguments is not fixed.
        const std::uint64_t first = NextWord();
        const std::uint64_t second = NextWord();
        SpreadTwoWords(first, second, values);
    }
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

TBlackWhiteDither::TBlackWhiteDither(TRowSource& source, std::uint64_t seed,
                                     TConversionMemory& memory)
    : source_(source),
      width_(static_cast<std::size_t>(source.Width())),
      random_(seed),
      path_(FastestDitherPath()),
      palette_{TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}},
      indexed_(TakesTableRows(source)),
      trueColor_(ChargedMemory(memory, indexed_ ? 3 * width_ : 0)),
      draws_(ChargedMemory(memory, width_)),
      bits_(ChargedMemory(memory, (width_ + 7) / 8)) {}

const std::uint8_t* TBlackWhiteDither::NextRow() {
    const std::uint8_t* row = source_.NextRow();
    if (indexed_) {
        // The table is known once the first row is.
        if (!tableKnown_) {
            tableRows_.SetPalette(source_.Palette());
            tableKnown_ = true;
        }
        tableRows_.Convert(row, static_cast<int>(width_), trueColor_.Data());
        row = trueColor_.Data();
    }
    random_.Fill(draws_.Data(), width_);
    DitherRow(row, draws_.Data(), width_, bits_.Data(), path_);
    return bits_.Data();
}

}  // namespace tessaro::conversion
