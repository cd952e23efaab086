#pragma once

// Pixel formats, colours and the row converter every reader uses, and TBitmap, a whole picture
// in memory. Conversions stream their rows (RowSource.h) and hold no whole picture; the one
// exception is an RLE bitmap, whose data may jump between rows and is therefore expanded whole
// (bmp::ExpandRle). The tests' reference forms build whole pictures too. Pixels are kept as a
// BMP file stores them: rows padded to 4 bytes, 24-bit pixels as blue, green, red.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/MemoryBudget.h"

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

enum class TPixelFormat {
    pf1bit = 1,
    pf4bit = 4,
    pf8bit = 8,
    pf16bit = 16,
    pf24bit = 24,
    pf32bit = 32
};

// One colour-table entry as a BMP file stores it.
struct TRGBQuad {
    std::uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
    friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// Where red, green and blue sit in a 16- or 32-bit pixel.
struct TBitFields {
    std::uint32_t red = 0, green = 0, blue = 0;
};

// Turns rows of one pixel format into blue, green, red triples: the BMP reader's rows of a file,
// the dither's table rows of a JPEG file, a bitmap's own rows.
class TRowConverter {
  public:
    // Channel masks start as the BMP defaults of the format; the colour table starts black.
    explicit TRowConverter(TPixelFormat format = TPixelFormat::pf24bit);

    // The colour table of a 1-, 4- or 8-bit format; indices beyond it read as black.
    void SetPalette(const std::vector<TRGBQuad>& palette);
    const TBitFields& BitFields() const noexcept { return bitFields_; }
    void SetBitFields(const TBitFields& bitFields) noexcept { bitFields_ = bitFields; }

    // The first `width` pixels of a row as blue, green, red triples in `bgr`.
    void Convert(const std::uint8_t* row, int width, std::uint8_t* bgr) const;

  private:
    TPixelFormat format_;
    // The colour table widened to 256 entries (black beyond its end), for index lookups that
    // can never read outside it.
    std::array<TRGBQuad, 256> lookup_{};
    TBitFields bitFields_;
};

class TBitmap {
  public:
    // The empty 0 x 0 bitmap.
    TBitmap() = default;
    // A bitmap of the given size with all pixel bytes zero. Fails with EWin32Error (not enough
    // memory) when its pixels would exceed MaxBitmapBytes(), before anything is allocated, and
    // with EInvalidGraphic for a size that no bitmap can have.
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
    std::uint8_t* ScanLine(int y) noexcept { return bits_.Data() + RowOffset(y); }
    const std::uint8_t* ScanLine(int y) const noexcept { return bits_.Data() + RowOffset(y); }
    // All rows in memory order.
    std::uint8_t* Bits() noexcept { return bits_.Data(); }
    const std::uint8_t* Bits() const noexcept { return bits_.Data(); }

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
    TPixelMemory bits_;
    std::vector<TRGBQuad> palette_;
    TRowConverter converter_;
};

// Refuses a decompression bomb before any work: a picture whose decoded pixels (width x height x
// bytes per pixel) exceed both 256 MiB and 1024 times the size of the file that claims them
// fails with EWin32Error (not enough memory). Real photos, flat pictures that compress well and
// truncated files all stay far inside that bound.
void CheckPlausiblePictureSize(std::uint64_t width, std::uint64_t height,
                               std::uint64_t bytesPerPixel, std::uint64_t fileSize);
// The same rule for a decode that holds more than its pixels: `heldBytes`, all it keeps at once
// (a progressive JPEG's coefficients besides its pixels), against the same bounds.
void CheckPlausibleDecodeSize(std::uint64_t heldBytes, std::uint64_t fileSize);

// Bytes per row of a BMP picture, in 64 bits so that no header value can overflow it.
constexpr std::uint64_t BmpStride(std::uint64_t width, unsigned bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

// The pixel bytes of a bitmap of that size and format; EWin32Error (not enough memory) when they
// exceed MaxBitmapBytes().
std::uint64_t CheckedBitmapBytes(std::uint64_t width, std::uint64_t height, TPixelFormat format);

}  // namespace tessaro
