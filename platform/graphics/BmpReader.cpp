// BMP layout: BITMAPFILEHEADER, then BITMAPCOREHEADER (12 bytes) or BITMAPINFOHEADER and its
// later extensions (40, 52, 56, 108 or 124 bytes), optional colour masks, the colour table and
// the pixel rows, as Microsoft documents them under "Bitmap Storage".

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/graphics/BmpFile.h"
#include "platform/graphics/LittleEndian.h"
#include "platform/system/Exception.h"
#include "platform/system/FileStream.h"

namespace tessaro {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kLargestKnownHeaderSize = 124;

enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kAlphaBitFields = 6,
};

std::int32_t ReadSigned32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(ReadLittleEndian32(p));
}

struct BmpHeader {
    std::uint32_t pixelOffset = 0;
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative for top-down rows
    std::uint32_t planes = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t imageSize = 0;
    std::uint32_t usedColors = 0;
    TBitFields masks;
    bool hasMasks = false;

    bool IsCore() const { return headerSize == kCoreHeaderSize; }
    bool IsRle() const { return compression == kRle8 || compression == kRle4; }
    bool IsBitFields() const { return compression == kBitFields || compression == kAlphaBitFields; }
};

void ReadMasks(const std::uint8_t* p, BmpHeader& header) {
    header.masks = {ReadLittleEndian32(p), ReadLittleEndian32(p + 4), ReadLittleEndian32(p + 8)};
    header.hasMasks = true;
}

BmpHeader ReadHeader(TFileStream& stream) {
    std::uint8_t fileHeader[kFileHeaderSize];
    stream.ReadBuffer(fileHeader, sizeof fileHeader);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M')
        throw EInvalidGraphic();

    BmpHeader header;
    header.pixelOffset = ReadLittleEndian32(fileHeader + 10);
    std::uint8_t info[kLargestKnownHeaderSize] = {};
    stream.ReadBuffer(info, 4);
    header.headerSize = ReadLittleEndian32(info);

    if (header.IsCore()) {
        stream.ReadBuffer(info + 4, kCoreHeaderSize - 4);
        header.width = ReadLittleEndian16(info + 4);
        header.height = ReadLittleEndian16(info + 6);
        header.planes = ReadLittleEndian16(info + 8);
        header.bitsPerPixel = ReadLittleEndian16(info + 10);
    } else if (header.headerSize >= kInfoHeaderSize) {
        // The header is read whole; fields of versions after the largest known one are skipped.
        if (stream.Remaining() < header.headerSize - 4)
            throw EReadError();
        stream.ReadBuffer(info + 4, std::min(header.headerSize, kLargestKnownHeaderSize) - 4);
        stream.Seek(std::uint64_t{kFileHeaderSize} + header.headerSize);
        header.width = ReadSigned32(info + 4);
        header.height = ReadSigned32(info + 8);
        header.planes = ReadLittleEndian16(info + 12);
        header.bitsPerPixel = ReadLittleEndian16(info + 14);
        header.compression = ReadLittleEndian32(info + 16);
        header.imageSize = ReadLittleEndian32(info + 20);
        header.usedColors = ReadLittleEndian32(info + 32);
        if (header.IsBitFields() && header.headerSize >= 52)
            ReadMasks(info + 40, header);
    } else {
        throw EInvalidGraphic();
    }
    if (header.planes != 1)
        throw EInvalidGraphic();

    // A plain info header is followed by the masks it announces (and the alpha mask, unused).
    if (header.IsBitFields() && !header.hasMasks) {
        std::uint8_t masks[16];
        const std::size_t size = header.compression == kAlphaBitFields ? 16 : 12;
        stream.ReadBuffer(masks, size);
        ReadMasks(masks, header);
    }
    return header;
}

void CheckSupported(const BmpHeader& header) {
    const std::uint32_t bits = header.bitsPerPixel;
    const bool knownDepth =
        bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    bool valid = knownDepth && header.width > 0 && header.height != 0;
    switch (header.compression) {
        case kRgb:
            break;
        case kRle8:
            valid = valid && bits == 8 && header.height > 0;
            break;
        case kRle4:
            valid = valid && bits == 4 && header.height > 0;
            break;
        case kBitFields:
        case kAlphaBitFields:
            valid = valid && (bits == 16 || bits == 32);
            break;
        default:
            valid = false;
    }
    if (!valid)
        throw EInvalidGraphic();
}

TPixelFormat FormatFor(std::uint32_t bitsPerPixel) {
    return static_cast<TPixelFormat>(bitsPerPixel);
}

// The colour table: as many entries as the header says are used, or the full table of a 1-, 4-
// or 8-bit picture when it says 0, never more than 256, and never reaching into the pixel data
// where the file says where that begins.
std::vector<TRGBQuad> ReadColorTable(TFileStream& stream, const BmpHeader& header) {
    std::uint64_t count = header.usedColors;
    if (count == 0 && header.bitsPerPixel <= 8)
        count = std::uint64_t{1} << header.bitsPerPixel;
    count = std::min<std::uint64_t>(count, 256);
    const std::uint64_t entrySize = header.IsCore() ? 3 : 4;
    const std::uint64_t tableStart = stream.Position();
    if (header.pixelOffset >= tableStart)
        count = std::min<std::uint64_t>(count, (header.pixelOffset - tableStart) / entrySize);

    std::vector<std::uint8_t> raw(count * entrySize);
    stream.ReadBuffer(raw.data(), raw.size());
    std::vector<TRGBQuad> table(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = raw.data() + i * entrySize;
        table[i] = {entry[0], entry[1], entry[2], 0};
    }
    return table;
}

// Pixel data begins where the file header says, when that lies behind the tables and inside
// the file; otherwise directly behind the colour table.
std::uint64_t PixelDataStart(const TFileStream& stream, const BmpHeader& header) {
    if (header.pixelOffset >= stream.Position() && header.pixelOffset < stream.Size())
        return header.pixelOffset;
    return stream.Position();
}

// Expands RLE8 or RLE4 data into a 32-bit bitmap. Runs, deltas and line ends that would leave
// the picture are clipped at its edge, and decoding ends at the end-of-bitmap code, at the top
// row or when the data runs out; pixels the data never sets stay black.
class RleExpander {
  public:
    RleExpander(TBitmap& target, const std::vector<TRGBQuad>& palette, bool fourBit)
        : target_(target), fourBit_(fourBit) {
        std::copy(palette.begin(), palette.end(), lookup_.begin());
    }

    void Expand(const std::vector<std::uint8_t>& data) {
        std::size_t i = 0;
        const std::size_t size = data.size();
        while (i + 1 < size && row_ < target_.Height()) {
            const unsigned count = data[i], value = data[i + 1];
            i += 2;
            if (count > 0) {
                for (unsigned k = 0; k < count; ++k)
                    Put(fourBit_ ? ((k & 1) ? value & 0xF : value >> 4) : value);
            } else if (value == 0) {  // end of line
                x_ = 0;
                ++row_;
            } else if (value == 1) {  // end of bitmap
                return;
            } else if (value == 2) {  // delta: move right and up
                if (i + 1 >= size)
                    return;
                x_ += data[i];
                row_ += data[i + 1];
                i += 2;
            } else {  // an absolute run of `value` pixels, padded to a 16-bit boundary
                const std::size_t bytes = fourBit_ ? (value + 1) / 2 : value;
                for (unsigned k = 0; k < value; ++k) {
                    const std::size_t at = i + (fourBit_ ? k / 2 : k);
                    if (at >= size)
                        return;
                    Put(fourBit_ ? ((k & 1) ? data[at] & 0xF : data[at] >> 4) : data[at]);
                }
                i += (bytes + 1) & ~std::size_t{1};
            }
        }
    }

  private:
    void Put(unsigned index) {
        if (x_ < target_.Width() && row_ < target_.Height()) {
            // Rows count from the bottom in RLE data, as in every bottom-up bitmap.
            std::uint8_t* pixel = target_.ScanLine(target_.Height() - 1 - row_) + 4 * x_;
            const TRGBQuad& color = lookup_[index];
            pixel[0] = color.rgbBlue;
            pixel[1] = color.rgbGreen;
            pixel[2] = color.rgbRed;
        }
        ++x_;
    }

    TBitmap& target_;
    bool fourBit_;
    std::array<TRGBQuad, 256> lookup_{};
    std::int64_t x_ = 0;
    std::int64_t row_ = 0;
};

}  // namespace

TBitmap LoadBitmapFromFile(const std::filesystem::path& path) {
    TFileStream stream(path);
    if (stream.Size() == 0)
        return TBitmap();

    const BmpHeader header = ReadHeader(stream);
    CheckSupported(header);
    std::vector<TRGBQuad> palette = ReadColorTable(stream, header);
    stream.Seek(PixelDataStart(stream, header));

    const bool topDown = header.height < 0;
    const std::int64_t height = topDown ? -header.height : header.height;
    if (header.IsRle()) {
        TBitmap bitmap(header.width, height, TPixelFormat::pf32bit);
        const std::uint64_t available = stream.Remaining();
        const std::uint64_t size =
            header.imageSize ? std::min<std::uint64_t>(header.imageSize, available) : available;
        std::vector<std::uint8_t> data(size);
        stream.Read(data.data(), data.size());
        RleExpander(bitmap, palette, header.compression == kRle4).Expand(data);
        return bitmap;
    }

    TBitmap bitmap(header.width, height, FormatFor(header.bitsPerPixel), topDown);
    if (header.bitsPerPixel <= 8)
        bitmap.SetPalette(std::move(palette));
    if (header.IsBitFields())
        bitmap.SetBitFields(header.masks);
    // The rows go straight into the bitmap; short data leaves the remaining rows black.
    const std::uint64_t announced = header.imageSize ? header.imageSize : bitmap.ImageSize();
    stream.Read(bitmap.Bits(), std::min<std::uint64_t>(announced, bitmap.ImageSize()));
    return bitmap;
}

// For now the whole picture is loaded and handed out row by row.
struct TBmpRowReader::State {
    TBitmap bitmap;
    std::vector<std::uint8_t> row;
    int next = 0;
};

TBmpRowReader::TBmpRowReader(const std::filesystem::path& path)
    : state_(std::make_unique<State>()) {
    state_->bitmap = LoadBitmapFromFile(path);
    state_->row.resize(3 * static_cast<std::size_t>(state_->bitmap.Width()));
}

TBmpRowReader::~TBmpRowReader() = default;

int TBmpRowReader::Width() const noexcept {
    return state_->bitmap.Width();
}

int TBmpRowReader::Height() const noexcept {
    return state_->bitmap.Height();
}

const std::uint8_t* TBmpRowReader::ReadRow() {
    state_->bitmap.ConvertRowTo24Bit(state_->next++, state_->row.data());
    return state_->row.data();
}

}  // namespace tessaro
