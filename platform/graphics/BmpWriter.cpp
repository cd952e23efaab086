// Writes BITMAPFILEHEADER and BITMAPINFOHEADER (40 bytes), the colour table of an 8-bit picture
// and the pixel rows, bottom row first, each padded to a multiple of 4 bytes.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/graphics/BmpFile.h"
#include "platform/system/TargetFile.h"

namespace tessaro {
namespace {

constexpr std::uint32_t kHeadersSize = 14 + 40;
constexpr std::uint32_t kColorTableEntries = 256;

class ByteWriter {
  public:
    void Put16(std::uint32_t value) {
        for (int i = 0; i < 2; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void Put32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void Put8(std::uint8_t value) { bytes_.push_back(value); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> Headers(const TBitmap& bitmap) {
    const bool indexed = bitmap.PixelFormat() == TPixelFormat::pf8bit;
    const std::uint32_t tableEntries = indexed ? kColorTableEntries : 0;
    const std::uint32_t pixelOffset = kHeadersSize + 4 * tableEntries;
    const auto imageSize = static_cast<std::uint32_t>(bitmap.ImageSize());

    ByteWriter out;
    out.Put8('B');
    out.Put8('M');
    out.Put32(pixelOffset + imageSize);
    out.Put32(0);  // two reserved words
    out.Put32(pixelOffset);
    out.Put32(40);
    out.Put32(static_cast<std::uint32_t>(bitmap.Width()));
    out.Put32(static_cast<std::uint32_t>(bitmap.Height()));  // positive: rows bottom-up
    out.Put16(1);                                            // planes
    out.Put16(static_cast<std::uint32_t>(bitmap.BitsPerPixel()));
    out.Put32(0);  // uncompressed
    out.Put32(imageSize);
    out.Put32(0);  // horizontal resolution
    out.Put32(0);  // vertical resolution
    out.Put32(tableEntries);
    out.Put32(0);  // important colours
    if (indexed) {
        const auto& palette = bitmap.Palette();
        for (std::uint32_t i = 0; i < tableEntries; ++i) {
            const TRGBQuad entry = i < palette.size() ? palette[i] : TRGBQuad{};
            out.Put8(entry.rgbBlue);
            out.Put8(entry.rgbGreen);
            out.Put8(entry.rgbRed);
            out.Put8(0);
        }
    }
    return out.Bytes();
}

void WritePixels(const TBitmap& bitmap, TTargetFile& target) {
    if (!bitmap.TopDown()) {
        target.WriteBuffer(bitmap.Bits(), bitmap.ImageSize());
        return;
    }
    for (int y = bitmap.Height() - 1; y >= 0; --y)
        target.WriteBuffer(bitmap.ScanLine(y), bitmap.Stride());
}

}  // namespace

void WriteBitmapTo(const TBitmap& bitmap, TTargetFile& target) {
    if (bitmap.Empty())
        return;
    const bool writtenAsIs = bitmap.PixelFormat() == TPixelFormat::pf24bit ||
                             bitmap.PixelFormat() == TPixelFormat::pf8bit;
    std::optional<TBitmap> converted;
    if (!writtenAsIs)
        converted = bitmap.ConvertedTo24Bit();
    const TBitmap& written = writtenAsIs ? bitmap : *converted;
    const std::vector<std::uint8_t> headers = Headers(written);
    target.WriteBuffer(headers.data(), headers.size());
    WritePixels(written, target);
}

void SaveBitmapToFile(const TBitmap& bitmap, const std::filesystem::path& path) {
    TTargetFile target(path);
    WriteBitmapTo(bitmap, target);
    target.Commit();
}

}  // namespace tessaro
