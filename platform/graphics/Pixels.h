#pragma once

// Pixel formats, colour tables and the row converter every reader uses, and the size rules
// every reader applies. Pixels are kept as a BMP file stores them: 24-bit pixels as blue,
// green, red, table pixels as indices, packed from the most significant bit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaro {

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

// Turns rows of one pixel format into blue, green, red triples: the BMP reader's rows of a file
// (an RLE file's expanded index rows among them) and the dither's table rows of a JPEG file. It
// is the one colour-table lookup of the program.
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

// Refuses a decompression bomb before any work: a picture whose decoded pixels (width x height x
// bytes per pixel) exceed both 256 MiB and 1024 times the size of the file that claims them
// fails with EWin32Error (not enough memory). Real photos, flat pictures that compress well and
// truncated files all stay far inside that bound.
void CheckPlausiblePictureSize(std::uint64_t width, std::uint64_t height,
                               std::uint64_t bytesPerPixel, std::uint64_t fileSize);
// The same rule for a decode that holds more than its pixels: `heldBytes`, all it keeps at once
// (a progressive JPEG's coefficients besides its pixels), against the same bounds.
void CheckPlausibleDecodeSize(std::uint64_t heldBytes, std::uint64_t fileSize);

// Bytes per row of a BMP picture: its bits rounded up to whole 32-bit words. In 64 bits, so
// that no header value (a width below 2^32, at most 32 bits a pixel) can overflow it.
constexpr std::uint64_t BmpStride(std::uint64_t width, unsigned bitsPerPixel) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}
// The pixel bytes of a BMP picture, rows of BmpStride; the largest 64-bit value where any
// product would overflow, so that a size checked against a limit never wraps into a small one.
// The one computation of a BMP picture's size, for reading and for writing.
std::uint64_t BmpImageBytes(std::uint64_t width, std::uint64_t height, unsigned bitsPerPixel);

}  // namespace tessaro
