#pragma once

// TBitmap, a whole picture in memory, and colours as single values: the forms the tests and
// the fuzz targets build their pictures in and compare with. The program itself streams rows
// (platform/graphics/RowSource.h) and holds no such picture. Pixels are kept as a BMP file
// stores them: rows padded to 4 bytes, 24-bit pixels as blue, green, red.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/graphics/Pixels.h"

namespace tessaro {

// A colour: red in the low byte, then green, then blue.
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

constexpr TColor RGBColor(unsigned red, unsigned green, unsigned blue) {
    return red | (green << 8) | (blue << 16);
}
constexpr unsigned RedOf(TColor c) {
    return c & 0xFF;
}
constexpr unsigned GreenOf(TColor c) {
    return (c >> 8) & 0xFF;
}
constexpr unsigned BlueOf(TColor c) {
    return (c >> 16) & 0xFF;
}

class TBitmap {
  public:
    // The empty 0 x 0 bitmap.
    TBitmap() = default;
    // A bitmap of the given size with all pixel bytes zero. Fails with EWin32Error (not enough
    // memory) when its pixels would exceed the default memory limit, before anything is
    // allocated, and with EInvalidGraphic for a size that no bitmap can have.
    TBitmap(std::int64_t width, std::int64_t height, TPixelFormat format, bool topDown = false);

    TBitmap(TBitmap&&) noexcept = default;
    TBitmap& operator=(TBitmap&&) noexcept = default;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    bool Empty() const noexcept { return width_ == 0 || height_ == 0; }
    TPixelFormat PixelFormat() const noexcept { return format_; }
    int BitsPerPixel() const noexcept { return static_cast<int>(format_); }
    // Whether the first row in memory is the top row (otherwise the bottom row, as in BMP).
    bool TopDown() const noexcept { return topDown_; }

    // Bytes per row: the row's bits rounded up to a multiple of 32.
    std::size_t Stride() const noexcept { return stride_; }
    std::size_t ImageSize() const noexcept { return stride_ * static_cast<std::size_t>(height_); }
    // Row y counted from the top, whatever the row order in memory.
    std::uint8_t* ScanLine(int y) noexcept { return bits_.data() + RowOffset(y); }
    const std::uint8_t* ScanLine(int y) const noexcept { return bits_.data() + RowOffset(y); }
    // All rows in memory order.
    std::uint8_t* Bits() noexcept { return bits_.data(); }
    const std::uint8_t* Bits() const noexcept { return bits_.data(); }

    // The colour table of a 1-, 4- or 8-bit bitmap, up to 256 entries. Indices beyond it read
    // as black.
    const std::vector<TRGBQuad>& Palette() const noexcept { return palette_; }
    void SetPalette(std::vector<TRGBQuad> palette);

    // The channel masks of a 16- or 32-bit bitmap; set to the BMP defaults on creation.
    const TBitFields& BitFields() const noexcept { return converter_.BitFields(); }
    void SetBitFields(const TBitFields& bitFields) noexcept { converter_.SetBitFields(bitFields); }
    // Row y as blue, green, red triples in `bgr` (3 x Width() bytes), whatever the format.
    void ConvertRowTo24Bit(int y, std::uint8_t* bgr) const;

  private:
    std::size_t RowOffset(int y) const noexcept {
        return stride_ * static_cast<std::size_t>(topDown_ ? y : height_ - 1 - y);
    }

    int width_ = 0;
    int height_ = 0;
    TPixelFormat format_ = TPixelFormat::pf24bit;
    bool topDown_ = false;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t> bits_;
    std::vector<TRGBQuad> palette_;
    TRowConverter converter_;
};

// The pixel bytes of a bitmap of that size and format; EWin32Error (not enough memory) when they
// exceed the default memory limit.
std::uint64_t CheckedBitmapBytes(std::uint64_t width, std::uint64_t height, TPixelFormat format);

}  // namespace tessaro

namespace tessaro::conversion {

// The gray level 0..15 of a colour that the PCX dither compares its draws with: the sum of its
// three components, integer-divided by 48. The dither's row loops apply it without a division.
int Grauwert(TColor color);

}  // namespace tessaro::conversion
