/*
 * Makes test pictures in memory and encodes them as BMP bytes, keeping no state between calls.
 * MakeTestPicture and EncodeBmp belong together: the first draws colours that the second can store
 * at the same depth without loss. A picture carries no palette, so for 1 to 8 bits ColorTable
 * rebuilds one from the pixels. The encoder appends its fields in file order and never goes back,
 * so sizes and offset are worked out before the first byte.
 */
#include "TestPictures.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace tessaro::test {
namespace {

// Low byte first, as BMP stores its numbers: 0x03E0 goes out as E0 03.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back((v >> (8 * i)) & 0xFF);
}

// The table a picture of a few colours uses: entry i is the i-th distinct colour.
std::vector<TColor> ColorTable(const TTestPicture& picture) {
    std::vector<TColor> table;
    for (TColor c : picture.pixels)
        if (std::find(table.begin(), table.end(), c) == table.end())
            table.push_back(c);
    return table;
}

}  // namespace

TTestPicture MakeTestPicture(int width, int height, int bitsPerPixel, std::uint32_t seed) {
    std::mt19937 random(seed);
    TTestPicture picture{width, height, {}};
    std::vector<TColor> table;
    if (bitsPerPixel <= 8) {
        for (int i = 0; i < (1 << bitsPerPixel); ++i)
            table.push_back(random() & 0xFFFFFF);
    }
    // Both usual ways of widening agree here: 8 << 3 | 8 >> 2 is 66, and 8 * 255 / 31 = 65.8
    // rounds to 66. EncodeBmp maps just these levels back, so a new one needs its case there.
    const unsigned fiveBitLevels[] = {0, 66, 132, 255};  // 0, 8, 16 and 31 widened to 8 bits
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            TColor c;
            if (bitsPerPixel <= 8) {
                // Moves on one entry every third pixel and every row, with noise of one: among 16
                // entries, x = 7 and y = 2 give 2 + 2, so entry 4 or 5.
                c = table[(x / 3 + y + random() % 2) % table.size()];
            } else if (bitsPerPixel == 16) {
                c = RGBColor(fiveBitLevels[random() % 4], fiveBitLevels[(x + y) % 4],
                             fiveBitLevels[random() % 4]);
            } else {
                // Smooth gradients with noise, like a photo, so every JPEG stage is exercised.
                c = RGBColor((x * 255 / std::max(1, width - 1) + random() % 16) & 0xFF,
                             (y * 255 / std::max(1, height - 1)) & 0xFF, random() & 0xFF);
            }
            picture.pixels.push_back(c);
        }
    }
    return picture;
}

TTestPicture UniformPicture(int width, int height, TColor color) {
    return {width, height, std::vector<TColor>(static_cast<std::size_t>(width) * height, color)};
}

std::vector<std::uint8_t> EncodeBmp(const TTestPicture& picture, int bits, bool topDown) {
    const std::vector<TColor> table = bits <= 8 ? ColorTable(picture) : std::vector<TColor>{};
    if (bits <= 8 && table.size() > (1u << bits))
        throw std::logic_error("too many colours");
    const bool bitFields = bits == 16 || bits == 32;
    // Rows are padded to a multiple of four bytes: 10 pixels of 24 bits give (240 + 31) / 32 * 4 =
    // 32 bytes, two of them padding.
    const std::uint32_t stride = (picture.width * bits + 31) / 32 * 4;
    // The table has its full length even for fewer colours, so at 4 bits the pixels start at 14 +
    // 40 + 64 = 118.
    const std::uint32_t tableBytes = bits <= 8 ? 4u << bits : 0;
    const std::uint32_t offset = 14 + 40 + (bitFields ? 12 : 0) + tableBytes;
    const std::uint32_t imageSize = stride * picture.height;

    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + imageSize);
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, 40);
    Put32(out, picture.width);
    // A negative height marks rows stored from the top; -2 goes out as FE FF FF FF.
    Put32(out, static_cast<std::uint32_t>(topDown ? -picture.height : picture.height));
    Put16(out, 1);
    Put16(out, bits);
    Put32(out, bitFields ? 3 : 0);
    Put32(out, imageSize);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, bits <= 8 ? 1u << bits : 0);
    Put32(out, 0);
    if (bits == 16) {
        Put32(out, 0x7C00), Put32(out, 0x03E0), Put32(out, 0x001F);
    } else if (bits == 32) {
        Put32(out, 0xFF0000), Put32(out, 0x00FF00), Put32(out, 0x0000FF);
    }
    for (std::size_t i = 0; i < (bits <= 8 ? (1u << bits) : 0u); ++i) {
        const TColor c = i < table.size() ? table[i] : 0;
        out.insert(out.end(),
                   {static_cast<std::uint8_t>(BlueOf(c)), static_cast<std::uint8_t>(GreenOf(c)),
                    static_cast<std::uint8_t>(RedOf(c)), 0});
    }
    for (int row = 0; row < picture.height; ++row) {
        const int y = topDown ? row : picture.height - 1 - row;
        // Zeroed because indexes are OR-ed into shared bytes, and nothing below writes the padding
        // or a 32-bit pixel's fourth byte.
        std::vector<std::uint8_t> line(stride, 0);
        for (int x = 0; x < picture.width; ++x) {
            const TColor c = picture.At(x, y);
            if (bits <= 8) {
                const auto index =
                    static_cast<unsigned>(std::find(table.begin(), table.end(), c) - table.begin());
                const int perByte = 8 / bits;
                // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and x =
                // 1 by 0.
                const int shift = (perByte - 1 - x % perByte) * bits;
                line[x / perByte] |= static_cast<std::uint8_t>(index << shift);
            } else if (bits == 16) {
                const auto five = [](unsigned v) {
                    return v == 255 ? 31u : v == 132 ? 16u : v == 66 ? 8u : 0u;
                };
                const unsigned v =
                    (five(RedOf(c)) << 10) | (five(GreenOf(c)) << 5) | five(BlueOf(c));
                line[2 * x] = v & 0xFF;
                line[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
            } else {
                const int size = bits / 8;
                line[size * x] = static_cast<std::uint8_t>(BlueOf(c));
                line[size * x + 1] = static_cast<std::uint8_t>(GreenOf(c));
                line[size * x + 2] = static_cast<std::uint8_t>(RedOf(c));
            }
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

}  // namespace tessaro::test
