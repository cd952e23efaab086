// Writes BITMAPFILEHEADER and BITMAPINFOHEADER (40 bytes), the colour table of an 8-bit picture
// and the pixel rows, bottom row first, each padded to a multiple of 4 bytes.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/graphics/BmpFile.h"
#include "platform/system/CheckedSize.h"
#include "platform/system/Exception.h"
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

// The sizes of a BMP file of 24 or 8 bits as this program writes it.
struct Layout {
    Layout(std::uint64_t width, std::uint64_t height, TPixelFormat format)
        : indexed(format == TPixelFormat::pf8bit),
          tableEntries(indexed ? kColorTableEntries : 0),
          pixelOffset(kHeadersSize + 4 * tableEntries),
          stride(BmpStride(width, indexed ? 8 : 24)),
          imageSize((TCheckedU64(stride) * height).Saturated()) {
        // The file header's size and the info header's image size are 32 bits wide.
        if (!(TCheckedU64(pixelOffset) + imageSize).AtMost(UINT32_MAX))
            throw EInvalidGraphic();
    }

    bool indexed;
    std::uint32_t tableEntries;
    std::uint32_t pixelOffset;
    std::uint64_t stride;
    std::uint64_t imageSize;
};

std::vector<std::uint8_t> Headers(int width, int height, TPixelFormat format,
                                  const std::vector<TRGBQuad>& palette) {
    const Layout layout(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                        format);
    const auto imageSize = static_cast<std::uint32_t>(layout.imageSize);

    ByteWriter out;
    out.Put8('B');
    out.Put8('M');
    out.Put32(layout.pixelOffset + imageSize);
    out.Put32(0);  // two reserved words
    out.Put32(layout.pixelOffset);
    out.Put32(40);
    out.Put32(static_cast<std::uint32_t>(width));
    out.Put32(static_cast<std::uint32_t>(height));  // positive: rows bottom-up
    out.Put16(1);                                   // planes
    out.Put16(layout.indexed ? 8 : 24);
    out.Put32(0);  // uncompressed
    out.Put32(imageSize);
    out.Put32(0);  // horizontal resolution
    out.Put32(0);  // vertical resolution
    out.Put32(layout.tableEntries);
    out.Put32(0);  // important colours
    for (std::uint32_t i = 0; i < layout.tableEntries; ++i) {
        const TRGBQuad entry = i < palette.size() ? palette[i] : TRGBQuad{};
        out.Put8(entry.rgbBlue);
        out.Put8(entry.rgbGreen);
        out.Put8(entry.rgbRed);
        out.Put8(0);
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

void SaveBitmapToFile(const TBitmap& bitmap, const std::filesystem::path& path) {
    if (bitmap.Empty()) {
        TTargetFile(path).Commit();
        return;
    }
    const bool writtenAsIs = bitmap.PixelFormat() == TPixelFormat::pf24bit ||
                             bitmap.PixelFormat() == TPixelFormat::pf8bit;
    const std::vector<std::uint8_t> headers =
        Headers(bitmap.Width(), bitmap.Height(), bitmap.PixelFormat(), bitmap.Palette());
    TTargetFile target(path);
    std::optional<TBitmap> converted;
    if (!writtenAsIs)
        converted = bitmap.ConvertedTo24Bit();
    target.WriteBuffer(headers.data(), headers.size());
    WritePixels(writtenAsIs ? bitmap : *converted, target);
    target.Commit();
}

TBmpRowWriter::TBmpRowWriter(int width, int height, TPixelFormat format)
    : width_(width), height_(height), format_(format) {
    const Layout layout(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                        format);
    pixelOffset_ = layout.pixelOffset;
    stride_ = static_cast<std::size_t>(layout.stride);
    band_.assign(stride_ * static_cast<std::size_t>(std::min(height, kBandRows)), 0);
}

void TBmpRowWriter::WriteHeaders(TTargetFile& target, const std::vector<TRGBQuad>& palette) const {
    const std::vector<std::uint8_t> headers = Headers(width_, height_, format_, palette);
    target.WriteAt(0, headers.data(), headers.size());
}

// A band holds its rows as the file does, bottom row first: row y sits below the band's last row
// by (last - y) rows.
std::uint8_t* TBmpRowWriter::Row(int y) noexcept {
    const int last = std::min((y / kBandRows + 1) * kBandRows, height_) - 1;
    return band_.data() + stride_ * static_cast<std::size_t>(last - y);
}

void TBmpRowWriter::RowDone(TTargetFile& target, int y) {
    const int first = y / kBandRows * kBandRows;
    const int last = std::min(first + kBandRows, height_) - 1;
    if (y != last)
        return;
    // The bottom-most row of the band comes first in the file.
    const std::uint64_t offset =
        pixelOffset_ + std::uint64_t{stride_} * static_cast<std::uint64_t>(height_ - 1 - last);
    target.WriteAt(offset, band_.data(), stride_ * static_cast<std::size_t>(last - first + 1));
}

}  // namespace tessaro
