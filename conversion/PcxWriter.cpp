// The PCX layout as ZSoft's "PCX Technical Reference Manual" gives it: a 128-byte header of
// little-endian words, then the scan lines, a byte of 0xC0 | count before each run.

#include "conversion/PcxWriter.h"

#include <array>
#include <vector>

#include "platform/system/Exception.h"
#include "platform/system/TargetFile.h"

namespace tessaro::conversion {
namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::uint8_t kRunOfOne = 0xC1;
constexpr std::int64_t kLargestSide = 65536;

void Put16(std::array<std::uint8_t, kHeaderSize>& header, std::size_t offset, std::int64_t value) {
    header[offset] = static_cast<std::uint8_t>(value & 0xFF);
    header[offset + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

std::array<std::uint8_t, kHeaderSize> Header(const TBitmap& picture) {
    std::array<std::uint8_t, kHeaderSize> header{};
    header[0] = 10;  // manufacturer: ZSoft
    header[1] = 5;   // version 3.0 and later
    header[2] = 1;   // run-length encoding
    header[3] = 1;   // bits per pixel per plane
    // Xmin and Ymin are 0; Xmax and Ymax describe the picture itself, so a reader shows exactly
    // its pixels. For the empty picture they hold 0 - 1 in 16 bits, 0xFFFF.
    Put16(header, 8, picture.Width() - 1);
    Put16(header, 10, picture.Height() - 1);
    Put16(header, 12, 96);  // horizontal resolution
    Put16(header, 14, 96);  // vertical resolution
    // Colour map: entry 0 black, entry 1 white, the other fourteen zero.
    header[19] = header[20] = header[21] = 255;
    header[65] = 1;  // planes
    Put16(header, 66, PaddedPcxWidth(picture.Width()) / 8);
    Put16(header, 68, 1);  // palette info: colour or black and white
    return header;
}

bool IsBlackWhiteBitmap(const TBitmap& picture) {
    const auto& palette = picture.Palette();
    return picture.PixelFormat() == TPixelFormat::pf1bit && palette.size() == 2 &&
           palette[0] == TRGBQuad{0, 0, 0, 0} && palette[1] == TRGBQuad{255, 255, 255, 0};
}

// Packs row y into `bits` (already all white), bit set = exactly white.
void PackRow(const TBitmap& picture, int y, bool blackWhite, std::uint8_t* bits) {
    const int width = picture.Width();
    if (blackWhite) {
        const std::uint8_t* row = picture.ScanLine(y);
        const int fullBytes = width / 8;
        std::copy(row, row + fullBytes, bits);
        if (width & 7) {
            const unsigned margin = 0xFFu >> (width & 7);
            bits[fullBytes] = static_cast<std::uint8_t>((row[fullBytes] & ~margin) | margin);
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        if (picture.PixelColor(x, y) != clWhite)
            bits[x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x & 7)));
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

void SavePcxToFile(const TBitmap& picture, const std::filesystem::path& path) {
    if (picture.Width() > kLargestSide || picture.Height() > kLargestSide)
        throw EInvalidGraphic();
    TTargetFile target(path);
    const auto header = Header(picture);
    target.WriteBuffer(header.data(), header.size());

    const std::size_t bytesPerLine = static_cast<std::size_t>(PaddedPcxWidth(picture.Width()) / 8);
    const std::int64_t paddedHeight = PaddedPcxHeight(picture.Height());
    const bool blackWhite = IsBlackWhiteBitmap(picture);
    std::vector<std::uint8_t> bits(bytesPerLine);
    std::vector<std::uint8_t> line(2 * bytesPerLine);
    for (std::int64_t y = 0; y < paddedHeight; ++y) {
        std::fill(bits.begin(), bits.end(), 0xFF);
        if (y < picture.Height())
            PackRow(picture, static_cast<int>(y), blackWhite, bits.data());
        for (std::size_t i = 0; i < bytesPerLine; ++i) {
            line[2 * i] = kRunOfOne;
            line[2 * i + 1] = bits[i];
        }
        target.WriteBuffer(line.data(), line.size());
    }
    target.Commit();
}

}  // namespace tessaro::conversion
