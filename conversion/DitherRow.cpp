// The row dither's inner loop in three forms: plain C++, SSSE3 (16 pixels a step) and AVX2
// (32 pixels a step). All three give the same bytes; the vector forms are chosen while the
// program runs, only where the processor has the instructions, so the program still runs on
// any x86-64 (whose baseline is SSE2) and on other processors.

#include <array>
#include <cstring>

#include "conversion/BlackWhite.h"

#if defined(__x86_64__) || defined(__i386__)
#define TESSARO_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tessaro::conversion {
namespace {

// Pixels from `begin` (a multiple of 8) to the row's end, one group of eight at a time.
// r < sum / 48 holds exactly when sum >= 48 (r + 1), which needs no division.
void DitherScalarFrom(const std::uint8_t* bgr, const std::uint8_t* draws, std::size_t begin,
                      std::size_t width, std::uint8_t* out) {
    for (std::size_t group = begin; group < width; group += 8) {
        unsigned byte = 0;
        for (std::size_t x = group; x < group + 8; ++x) {
            bool white = true;  // the margin past the row's end
            if (x < width) {
                const unsigned sum = 0u + bgr[3 * x] + bgr[3 * x + 1] + bgr[3 * x + 2];
                white = sum >= 48u * draws[x] + 48u;
            }
            byte = (byte << 1) | (white ? 1u : 0u);
        }
        out[group / 8] = static_cast<std::uint8_t>(byte);
    }
}

#ifdef TESSARO_X86

// Byte shuffles that gather, from one of the 16-byte thirds of 16 pixels, the bytes of eight
// pixels into 16-bit lanes: blue and green side by side (for one multiply-add), or red beside a
// zero. The pixels come in reverse order within each group of eight, so that the sign-bit mask
// of the result holds the leftmost pixel in the top bit, as packed rows keep it.
using TShuffle = std::array<std::int8_t, 16>;

constexpr std::int8_t Pick(int byte, int third) {
    const int index = byte - 16 * third;
    return index >= 0 && index < 16 ? static_cast<std::int8_t>(index) : std::int8_t{-128};
}

constexpr TShuffle LaneShuffle(int group, int third, bool red) {
    TShuffle shuffle{};
    for (std::size_t lane = 0; lane < 8; ++lane) {
        const int pixel = 8 * group + 7 - static_cast<int>(lane);
        shuffle[2 * lane] = Pick(3 * pixel + (red ? 2 : 0), third);
        shuffle[2 * lane + 1] = red ? std::int8_t{-128} : Pick(3 * pixel + 1, third);
    }
    return shuffle;
}

constexpr TShuffle ReverseEights() {
    TShuffle shuffle{};
    for (std::size_t i = 0; i < 16; ++i)
        shuffle[i] = static_cast<std::int8_t>((i & 8) + 7 - (i & 7));
    return shuffle;
}

// Pixels 0..7 lie in thirds 0 and 1, pixels 8..15 in thirds 1 and 2.
constexpr TShuffle kBlueGreenLow[2] = {LaneShuffle(0, 0, false), LaneShuffle(0, 1, false)};
constexpr TShuffle kRedLow[2] = {LaneShuffle(0, 0, true), LaneShuffle(0, 1, true)};
constexpr TShuffle kBlueGreenHigh[2] = {LaneShuffle(1, 1, false), LaneShuffle(1, 2, false)};
constexpr TShuffle kRedHigh[2] = {LaneShuffle(1, 1, true), LaneShuffle(1, 2, true)};
constexpr TShuffle kReverseEights = ReverseEights();

// floor(s / 48) equals (s * 1366) >> 16 for every sum s of three bytes (0..765): the error of
// the multiplier, 765 * (1366 / 65536 - 1 / 48) < 0.008, stays below the smallest distance
// 1 / 48 of s / 48 from the next integer.
constexpr short kDivide48 = 1366;

#define TESSARO_SSSE3 __attribute__((target("ssse3"), always_inline)) inline
#define TESSARO_AVX2 __attribute__((target("avx2"), always_inline)) inline

TESSARO_SSSE3 __m128i Load(const TShuffle& shuffle) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle.data()));
}

TESSARO_SSSE3 __m128i Gather(__m128i first, __m128i second, const TShuffle (&shuffles)[2]) {
    return _mm_or_si128(_mm_shuffle_epi8(first, Load(shuffles[0])),
                        _mm_shuffle_epi8(second, Load(shuffles[1])));
}

// The white flags of 16 pixels, pixel 7 - i in bit i and pixel 15 - i in bit 8 + i.
TESSARO_SSSE3 unsigned WhiteFlags16(const std::uint8_t* bgr, const std::uint8_t* draws) {
    const __m128i third0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr));
    const __m128i third1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 16));
    const __m128i third2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 32));
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i sumLow =
        _mm_add_epi16(_mm_maddubs_epi16(Gather(third0, third1, kBlueGreenLow), ones),
                      Gather(third0, third1, kRedLow));
    const __m128i sumHigh =
        _mm_add_epi16(_mm_maddubs_epi16(Gather(third1, third2, kBlueGreenHigh), ones),
                      Gather(third1, third2, kRedHigh));
    const __m128i divide = _mm_set1_epi16(kDivide48);
    const __m128i levels =
        _mm_packus_epi16(_mm_mulhi_epu16(sumLow, divide), _mm_mulhi_epu16(sumHigh, divide));
    const __m128i drawn = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(draws)),
                                           Load(kReverseEights));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(levels, drawn)));
}

// Two bytes of packed bits, for the flags of 16 pixels.
void StoreSixteen(unsigned flags, std::uint8_t* out) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(flags & 0xFF),
                                   static_cast<std::uint8_t>((flags >> 8) & 0xFF)};
    std::memcpy(out, bytes, sizeof bytes);
}

// Four bytes of packed bits, for the flags of 32 pixels, in one store: the compiler combined the
// two stores of StoreSixteen only after taking the flags apart and putting them back together.
void StoreThirtyTwo(unsigned flags, std::uint8_t* out) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(flags & 0xFF), static_cast<std::uint8_t>((flags >> 8) & 0xFF),
        static_cast<std::uint8_t>((flags >> 16) & 0xFF), static_cast<std::uint8_t>(flags >> 24)};
    std::memcpy(out, bytes, sizeof bytes);
}

__attribute__((target("ssse3"))) void DitherSsse3(const std::uint8_t* bgr,
                                                  const std::uint8_t* draws, std::size_t width,
                                                  std::uint8_t* out) {
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16)
        StoreSixteen(WhiteFlags16(bgr + 3 * x, draws + x), out + x / 8);
    DitherScalarFrom(bgr, draws, x, width, out);
}

TESSARO_AVX2 __m256i Load256(const TShuffle& shuffle) {
    return _mm256_broadcastsi128_si256(Load(shuffle));
}

TESSARO_AVX2 __m256i Gather256(__m256i first, __m256i second, const TShuffle (&shuffles)[2]) {
    return _mm256_or_si256(_mm256_shuffle_epi8(first, Load256(shuffles[0])),
                           _mm256_shuffle_epi8(second, Load256(shuffles[1])));
}

// Each 128-bit half works on 16 pixels exactly as WhiteFlags16 does: thirds of pixels 0..15 in
// the lower half, of pixels 16..31 in the upper one.
TESSARO_AVX2 __m256i Thirds(const std::uint8_t* bgr, int third) {
    const std::ptrdiff_t offset = std::ptrdiff_t{16} * third;
    const auto* low = reinterpret_cast<const __m128i*>(bgr + offset);
    const auto* high = reinterpret_cast<const __m128i*>(bgr + 48 + offset);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(low)),
                                   _mm_loadu_si128(high), 1);
}

TESSARO_AVX2 unsigned WhiteFlags32(const std::uint8_t* bgr, const std::uint8_t* draws) {
    const __m256i third0 = Thirds(bgr, 0), third1 = Thirds(bgr, 1), third2 = Thirds(bgr, 2);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i sumLow =
        _mm256_add_epi16(_mm256_maddubs_epi16(Gather256(third0, third1, kBlueGreenLow), ones),
                         Gather256(third0, third1, kRedLow));
    const __m256i sumHigh =
        _mm256_add_epi16(_mm256_maddubs_epi16(Gather256(third1, third2, kBlueGreenHigh), ones),
                         Gather256(third1, third2, kRedHigh));
    const __m256i divide = _mm256_set1_epi16(kDivide48);
    const __m256i levels = _mm256_packus_epi16(_mm256_mulhi_epu16(sumLow, divide),
                                               _mm256_mulhi_epu16(sumHigh, divide));
    const __m256i drawn = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(draws)), Load256(kReverseEights));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(levels, drawn)));
}

__attribute__((target("avx2"))) void DitherAvx2(const std::uint8_t* bgr, const std::uint8_t* draws,
                                                std::size_t width, std::uint8_t* out) {
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32)
        StoreThirtyTwo(WhiteFlags32(bgr + 3 * x, draws + x), out + x / 8);
    for (; x + 16 <= width; x += 16)
        StoreSixteen(WhiteFlags16(bgr + 3 * x, draws + x), out + x / 8);
    DitherScalarFrom(bgr, draws, x, width, out);
}

// The vector units the processor has and the system saves, asked of the processor when they are
// first needed. The compiler's own check (__builtin_cpu_supports) asks before main, in every
// run, and on a virtual machine each of its CPUID instructions traps to the host.
struct TVectorUnits {
    bool ssse3 = false;
    bool avx2 = false;
};

TVectorUnits AskTheProcessor() {
    TVectorUnits units;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return units;
    units.ssse3 = (c & bit_SSSE3) != 0;
    // AVX2 also needs the system to save the upper halves of the registers on a switch: XCR0's
    // SSE and AVX state bits, readable where OSXSAVE is set.
    if ((c & bit_OSXSAVE) == 0)
        return units;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0)
        units.avx2 = (b & bit_AVX2) != 0;
    return units;
}

#endif  // TESSARO_X86

}  // namespace

std::vector<TDitherPath> AvailableDitherPaths() {
    std::vector<TDitherPath> paths{TDitherPath::Scalar};
#ifdef TESSARO_X86
    const TVectorUnits units = AskTheProcessor();
    if (units.ssse3)
        paths.push_back(TDitherPath::Ssse3);
    if (units.avx2)
        paths.push_back(TDitherPath::Avx2);
#endif
    return paths;
}

TDitherPath FastestDitherPath() {
    static const TDitherPath fastest = AvailableDitherPaths().back();
    return fastest;
}

void DitherRow(const std::uint8_t* bgr, const std::uint8_t* draws, std::size_t width,
               std::uint8_t* bits, TDitherPath path) {
    switch (path) {
#ifdef TESSARO_X86
        case TDitherPath::Avx2:
            DitherAvx2(bgr, draws, width, bits);
            return;
        case TDitherPath::Ssse3:
            DitherSsse3(bgr, draws, width, bits);
            return;
#endif
        default:
            DitherScalarFrom(bgr, draws, 0, width, bits);
            return;
    }
}

}  // namespace tessaro::conversion
