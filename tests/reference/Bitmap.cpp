/*
 * Sizes, allocates and fills in the state of a bitmap, and turns its rows into 24-bit pixels
 * through the row converter it owns. The constructor settles every size check before it allocates,
 * and the palette is held twice, in the bitmap and in the converter, so both have to change
 * together.
 */
#include "Bitmap.h"

#include <limits>

#include "platform/system/Exception.h"
#include "platform/system/ProcessMemory.h"

namespace tessaro {

TBitmap::TBitmap(std::int64_t width, std::int64_t height, TPixelFormat format, bool topDown)
    : format_(format), topDown_(topDown), converter_(format) {
    constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
    // Both sides must fit an int before the casts below: a negative width cast to unsigned would
    // become a huge one.
    if (width < 0 || height < 0 || width > kIntMax || height > kIntMax)
        throw EInvalidGraphic();
    const std::uint64_t bytes = CheckedBitmapBytes(static_cast<std::uint64_t>(width),
                                                   static_cast<std::uint64_t>(height), format);
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    stride_ = static_cast<std::size_t>(
        BmpStride(static_cast<std::uint64_t>(width), static_cast<unsigned>(BitsPerPixel())));
    bits_.resize(static_cast<std::size_t>(bytes));
}

std::uint64_t CheckedBitmapBytes(std::uint64_t width, std::uint64_t height, TPixelFormat format) {
    const std::uint64_t bytes = BmpImageBytes(width, height, static_cast<unsigned>(format));
    if (bytes > DefaultMemoryLimit())
        throw EWin32Error(kErrorNotEnoughMemory);
    return bytes;
}

void TBitmap::SetPalette(std::vector<TRGBQuad> palette) {
    if (palette.size() > 256)
        palette.resize(256);
    // The converter takes its palette first, since the move on the next line empties the local
    // one.
    converter_.SetPalette(palette);
    palette_ = std::move(palette);
}

void TBitmap::ConvertRowTo24Bit(int y, std::uint8_t* bgr) const {
    converter_.Convert(ScanLine(y), width_, bgr);
}

}  // namespace tessaro

namespace tessaro::conversion {

// White gives 765 / 48 = 15, black gives 0.
int Grauwert(TColor color) {
    return static_cast<int>(RedOf(color) + GreenOf(color) + BlueOf(color)) / 48;
}

}  // namespace tessaro::conversion
