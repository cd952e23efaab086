/*
 * Turns picture rows of 1 to 32 bits per pixel into blue, green, red triples, and judges whether a
 * picture's claimed size fits its file. A converter starts with default channel masks for its
 * format; palette formats need SetPalette before Convert, which looks each index up, while 16- and
 * 32-bit pixels go through the masks. The size functions compute with checked numbers that
 * saturate, so a huge header value cannot wrap into a small one.
 */
#include "platform/graphics/Pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/graphics/LittleEndian.h"
#include "platform/system/CheckedSize.h"
#include "platform/system/Exception.h"

namespace tessaro {
namespace {

// Decodes one channel of a 16- or 32-bit pixel and scales it to 0..255. A zero mask gives 0.
struct TChannelDecoder {
    // Mask 0x03E0 gives shift 5 and max 31. A zero mask is kept apart because its 32 trailing
    // zeros would make an undefined shift.
    explicit TChannelDecoder(std::uint32_t channelMask)
        : mask(channelMask),
          shift(channelMask ? std::countr_zero(channelMask) : 0),
          max(channelMask ? channelMask >> shift : 0) {}

    unsigned operator()(std::uint32_t pixel) const {
        if (max == 0)
            return 0;
        const std::uint64_t value = (pixel & mask) >> shift;
        // Adding max / 2 rounds to nearest: 16 of 31 gives (4080 + 15) / 31 = 132. The product
        // needs 64 bits when a mask is wide.
        return static_cast<unsigned>((value * 255 + max / 2) / max);
    }

    std::uint32_t mask;
    int shift;
    std::uint64_t max;
};

struct TPixelDecoder {
    explicit TPixelDecoder(const TBitFields& fields)
        : red(fields.red), green(fields.green), blue(fields.blue) {}
    TChannelDecoder red, green, blue;
};

// The leftmost pixel sits in a byte's highest bits: at 1 bit, x = 5 is bit 2 of byte 0; at 4 bits,
// x = 3 is the low half of byte 1.
unsigned IndexAt(const std::uint8_t* row, int x, int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4:
            return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
        default:
            return row[x];
    }
}

TBitFields DefaultBitFields(TPixelFormat format) {
    if (format == TPixelFormat::pf16bit)
        return {0x7C00, 0x03E0, 0x001F};
    return {0xFF0000, 0x00FF00, 0x0000FF};
}

}  // namespace

TRowConverter::TRowConverter(TPixelFormat format)
    : format_(format), bitFields_(DefaultBitFields(format)) {}

void TRowConverter::SetPalette(const std::vector<TRGBQuad>& palette) {
    // Clearing first keeps colours of an earlier, longer palette from showing through; entries
    // beyond the table are dropped.
    lookup_.fill(TRGBQuad{});
    std::copy_n(palette.begin(), std::min(palette.size(), lookup_.size()), lookup_.begin());
}

void TRowConverter::Convert(const std::uint8_t* row, int width, std::uint8_t* bgr) const {
    switch (format_) {
        case TPixelFormat::pf24bit:
            std::memcpy(bgr, row, 3 * static_cast<std::size_t>(width));
            return;
        case TPixelFormat::pf1bit:
        case TPixelFormat::pf4bit:
        case TPixelFormat::pf8bit:
            for (int x = 0; x < width; ++x, bgr += 3) {
                // The format's enum value serves as the bit count, so pf1bit and pf4bit must equal
                // 1 and 4.
                const TRGBQuad& entry = lookup_[IndexAt(row, x, static_cast<int>(format_))];
                bgr[0] = entry.rgbBlue;
                bgr[1] = entry.rgbGreen;
                bgr[2] = entry.rgbRed;
            }
            return;
        case TPixelFormat::pf16bit:
        case TPixelFormat::pf32bit: {
            const TPixelDecoder decode(bitFields_);
            const bool wide = format_ == TPixelFormat::pf32bit;
            for (int x = 0; x < width; ++x, bgr += 3) {
                const std::uint32_t pixel = wide ? ReadLittleEndian32(row + 4 * std::size_t(x))
                                                 : ReadLittleEndian16(row + 2 * std::size_t(x));
                bgr[0] = static_cast<std::uint8_t>(decode.blue(pixel));
                bgr[1] = static_cast<std::uint8_t>(decode.green(pixel));
                bgr[2] = static_cast<std::uint8_t>(decode.red(pixel));
            }
            return;
        }
    }
}

std::uint64_t BmpImageBytes(std::uint64_t width, std::uint64_t height, unsigned bitsPerPixel) {
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words or 16
    // bytes.
    const TCheckedU64 stride = (TCheckedU64(width) * bitsPerPixel).DivideRoundingUp(32) * 4;
    return (stride * height).Saturated();
}

void CheckPlausibleDecodeSize(std::uint64_t heldBytes, std::uint64_t fileSize) {
    constexpr std::uint64_t kAlwaysPlausible = std::uint64_t{256} << 20;
    constexpr std::uint64_t kLargestRatio = 1024;
    // Up to 256 MiB passes whatever the file's size; beyond that, 300 MiB needs a file of at least
    // 300 KiB.
    if (heldBytes > kAlwaysPlausible &&
        heldBytes > (TCheckedU64(fileSize) * kLargestRatio).Saturated())
        throw EWin32Error(kErrorNotEnoughMemory);
}

void CheckPlausiblePictureSize(std::uint64_t width, std::uint64_t height,
                               std::uint64_t bytesPerPixel, std::uint64_t fileSize) {
    // Header values of 32 bits each must not wrap into something small: an overflow counts as
    // more than any file can claim.
    CheckPlausibleDecodeSize((TCheckedU64(width) * height * bytesPerPixel).Saturated(), fileSize);
}

}  // namespace tessaro
