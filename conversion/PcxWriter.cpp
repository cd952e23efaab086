// The PCX layout as ZSoft's "PCX Technical Reference Manual" gives it: a 128-byte header of
// little-endian words, then the scan lines, a byte of 0xC0 | count before each run.

#include "conversion/PcxWriter.h"

#include <algorithm>
#include <array>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/system/Exception.h"

namespace tessaro::conversion {
namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::uint8_t kRunOfOne = 0xC1;
constexpr std::uint8_t kAllWhite = 0xFF;
constexpr std::int64_t kLargestSide = 65536;
// As large as the target's own buffer, so that a block goes to the file as it is.
constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

void Put16(std::array<std::uint8_t, kHeaderSize>& header, std::size_t offset, std::int64_t value) {
    header[offset] = static_cast<std::uint8_t>(value & 0xFF);
    header[offset + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

std::array<std::uint8_t, kHeaderSize> Header(std::int64_t width, std::int64_t height) {
    std::array<std::uint8_t, kHeaderSize> header{};
    header[0] = 10;  // manufacturer: ZSoft
    header[1] = 5;   // version 3.0 and later
    header[2] = 1;   // run-length encoding
    header[3] = 1;   // bits per pixel per plane
    // Xmin and Ymin are 0; Xmax and Ymax describe the picture itself, so a reader shows exactly
    // its pixels. For the empty picture they hold 0 - 1 in 16 bits, 0xFFFF.
    Put16(header, 8, width - 1);
    Put16(header, 10, height - 1);
    Put16(header, 12, 96);  // horizontal resolution
    Put16(header, 14, 96);  // vertical resolution
    // Colour map: entry 0 black, entry 1 white, the other fourteen zero.
    header[19] = header[20] = header[21] = 255;
    header[65] = 1;  // planes
    Put16(header, 66, PaddedPcxWidth(width) / 8);
    Put16(header, 68, 1);  // palette info: colour or black and white
    return header;
}

void FillWhite(std::uint8_t* line, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; i += 2) {
        line[i] = kRunOfOne;
        line[i + 1] = kAllWhite;
    }
}

// Writes each of the `count` bytes of `bits` behind a run-of-one code, into the line. A byte at a
// time this took as long as the rest of the writer; sixteen at a time it costs little.
void PutRuns(const std::uint8_t* bits, std::size_t count, std::uint8_t* line) {
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i codes = _mm_set1_epi8(static_cast<char>(kRunOfOne));
    for (; i + 16 <= count; i += 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + i));
        auto* out = reinterpret_cast<__m128i*>(line + 2 * i);
        _mm_storeu_si128(out, _mm_unpacklo_epi8(codes, sixteen));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(codes, sixteen));
    }
#endif
    for (; i < count; ++i) {
        line[2 * i] = kRunOfOne;
        line[2 * i + 1] = bits[i];
    }
}

}  // namespace

std::int64_t PaddedPcxWidth(std::int64_t width) {
    std::int64_t padded = width % 16 == 0 ? width : (width / 16 + 1) * 16;
    if ((padded / 16) % 2 == 1)
        padded += 16;
    return padded;
}

std::int64_t PaddedPcxHeight(std::int64_t height) {
    return height % 16 == 0 ? height : (height / 16 + 1) * 16;
}

void CheckPcxSize(std::int64_t width, std::int64_t height) {
    if (width > kLargestSide || height > kLargestSide)
        throw EInvalidGraphic();
}

TTargetFile WritePcx(TRowSource& source, const std::filesystem::path& path,
                     TConversionMemory& memory, const TTargetPolicy& policy) {
    RequireFormat(source, {TPixelFormat::pf1bit}, "WritePcx");
    const int width = source.Width();
    const int height = source.Height();
    CheckPcxSize(width, height);
    TLateTarget target(path, policy);
    const auto header = Header(width, height);
    target.Write(header.data(), header.size());

    // Lines of the padded raster, two bytes per data byte, gathered until there are enough of
    // them for a write of their own: the target takes a block that large straight to the file
    // rather than copying it into its buffer first. The bytes past the picture's own are white
    // and stay so: a row only ever writes its own, and the margin's rows are white throughout.
    const auto lineBytes = static_cast<std::size_t>(PaddedPcxWidth(width) / 4);
    const std::int64_t paddedHeight = PaddedPcxHeight(height);
    const std::size_t linesForBlock =
        lineBytes == 0 ? 1 : (kBlockBytes + lineBytes - 1) / lineBytes;
    const auto blockLines = static_cast<std::size_t>(std::clamp<std::int64_t>(
        static_cast<std::int64_t>(linesForBlock), 1, std::max<std::int64_t>(paddedHeight, 1)));
    const TPixelMemory block = ChargedMemory(memory, lineBytes * blockLines);
    FillWhite(block.Data(), lineBytes * blockLines);
    const std::size_t rowBytes = RowBytes(width, TPixelFormat::pf1bit);
    std::size_t lines = 0;
    for (std::int64_t y = 0; y < paddedHeight; ++y) {
        std::uint8_t* const line = block.Data() + lineBytes * lines;
        if (y < height)
            PutRuns(source.NextRow(), rowBytes, line);
        else
            FillWhite(line, lineBytes);
        if (++lines == blockLines || y + 1 == paddedHeight) {
            target.Write(block.Data(), lineBytes * lines);
            lines = 0;
        }
    }
    return target.Finish();
}

}  // namespace tessaro::conversion
