// Writes BITMAPFILEHEADER and BITMAPINFOHEADER (40 bytes), the colour table of an 8-bit picture
// and the pixel rows, bottom row first, each padded to a multiple of 4 bytes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/graphics/BmpFile.h"
#include "platform/system/CheckedSize.h"
#include "platform/system/Exception.h"
#include "platform/system/TargetFile.h"

namespace tessaro {
namespace {

constexpr std::uint32_t kHeadersSize = 14 + 40;
constexpr std::uint32_t kColorTableEntries = 256;

class TByteWriter {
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
struct TWrittenSizes {
    TWrittenSizes(std::uint64_t width, std::uint64_t height, TPixelFormat format)
        : indexed(format == TPixelFormat::pf8bit),
          tableEntries(indexed ? kColorTableEntries : 0),
          pixelOffset(kHeadersSize + 4 * tableEntries),
          stride(BmpStride(width, indexed ? 8 : 24)),
          imageSize(BmpImageBytes(width, height, indexed ? 8 : 24)) {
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
    const TWrittenSizes sizes(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                              format);
    const auto imageSize = static_cast<std::uint32_t>(sizes.imageSize);

    TByteWriter out;
    out.Put8('B');
    out.Put8('M');
    out.Put32(sizes.pixelOffset + imageSize);
    out.Put32(0);  // two reserved words
    out.Put32(sizes.pixelOffset);
    out.Put32(40);
    out.Put32(static_cast<std::uint32_t>(width));
    out.Put32(static_cast<std::uint32_t>(height));  // positive: rows bottom-up
    out.Put16(1);                                   // planes
    out.Put16(sizes.indexed ? 8 : 24);
    out.Put32(0);  // uncompressed
    out.Put32(imageSize);
    out.Put32(0);  // horizontal resolution
    out.Put32(0);  // vertical resolution
    out.Put32(sizes.tableEntries);
    out.Put32(0);  // important colours
    for (std::uint32_t i = 0; i < sizes.tableEntries; ++i) {
        const TRGBQuad entry = i < palette.size() ? palette[i] : TRGBQuad{};
        out.Put8(entry.rgbBlue);
        out.Put8(entry.rgbGreen);
        out.Put8(entry.rgbRed);
        out.Put8(0);
    }
    return out.Bytes();
}

// A band takes at least kBandRows rows and at most what fits in this, unless a row alone is
// larger; a picture that fits in one band is written in order from memory.
constexpr std::uint64_t kBandBytes = std::uint64_t{1} << 20;

}  // namespace

TTargetFile WriteBmp(TRowSource& source, const std::filesystem::path& path,
                     TConversionMemory& memory, const TTargetPolicy& policy) {
    RequireFormat(source, {TPixelFormat::pf24bit, TPixelFormat::pf8bit}, "WriteBmp");
    // Made before the first row is read, but its errors wait until the source is read through,
    // so the source's errors come first.
    TLateTarget target(path, policy);
    if (source.Empty())
        return target.Finish();
    const int width = source.Width();
    const int height = source.Height();
    const TPixelFormat format = source.Format();
    const TWrittenSizes sizes(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                              format);
    const auto stride = static_cast<std::size_t>(sizes.stride);
    const std::size_t rowBytes = RowBytes(width, format);
    const int bandRows = static_cast<int>(std::clamp<std::uint64_t>(
        kBandBytes / stride, static_cast<std::uint64_t>(std::min(kBandRows, height)),
        static_cast<std::uint64_t>(height)));
    const bool oneBand = bandRows == height;
    // Padding bytes are zero and stay so: rows only ever fill their own bytes.
    TPixelMemory band =
        ChargedMemory(memory, std::uint64_t{stride} * static_cast<std::uint64_t>(bandRows));

    // Each band goes to its place in the file as soon as it is decoded: the top band last in the
    // file, since the file keeps its rows bottom-up. The target takes it there or holds it back
    // until the bytes before it are written, as its file system needs.
    if (!oneBand)
        target.ExpectSize(std::uint64_t{sizes.pixelOffset} + sizes.imageSize);
    for (int first = 0; first < height; first += bandRows) {
        const int rows = std::min(bandRows, height - first);
        // A band holds its rows as the file does, bottom row first.
        for (int i = rows - 1; i >= 0; --i)
            std::memcpy(band.Data() + stride * static_cast<std::size_t>(i), source.NextRow(),
                        rowBytes);
        const std::uint64_t rowsBelow = static_cast<std::uint64_t>(height - first - rows);
        if (!oneBand)
            target.WriteAt(sizes.pixelOffset + stride * rowsBelow, band.Data(),
                           stride * static_cast<std::size_t>(rows));
    }
    const std::vector<std::uint8_t> headers = Headers(width, height, format, source.Palette());
    if (oneBand) {
        target.Write(headers.data(), headers.size());
        target.Write(band.Data(), stride * static_cast<std::size_t>(height));
    } else {
        target.WriteAt(0, headers.data(), headers.size());
    }
    return target.Finish();
}

}  // namespace tessaro
