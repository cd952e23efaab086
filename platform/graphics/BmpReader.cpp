// BMP layout: BITMAPFILEHEADER, then BITMAPCOREHEADER (12 bytes) or BITMAPINFOHEADER and its
// later extensions (40, 52, 56, 108 or 124 bytes), optional colour masks, the colour table and
// the pixel rows, as Microsoft documents them under "Bitmap Storage".

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/graphics/BmpFile.h"
#include "platform/graphics/BmpLayout.h"
#include "platform/graphics/LittleEndian.h"
#include "platform/system/CheckedSize.h"
#include "platform/system/Exception.h"
#include "platform/system/FileStream.h"

namespace tessaro {
namespace {

using bmp::THeader;

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kLargestKnownHeaderSize = 124;

enum TCompression : std::uint8_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kAlphaBitFields = 6,
};

std::int32_t ReadSigned32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(ReadLittleEndian32(p));
}

void ReadMasks(const std::uint8_t* p, THeader& header) {
    header.masks = {ReadLittleEndian32(p), ReadLittleEndian32(p + 4), ReadLittleEndian32(p + 8)};
    header.hasMasks = true;
}

THeader ReadHeader(TFileStream& stream) {
    std::uint8_t fileHeader[kFileHeaderSize];
    stream.ReadBuffer(fileHeader, sizeof fileHeader);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M')
        throw EInvalidGraphic();

    THeader header;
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

void CheckSupported(const THeader& header) {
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

// What the size rule counts per pixel of this header: the file's depth (a whole byte for the
// one-byte-or-less depths), and 4 bytes for an RLE picture. That one is held as an index a byte,
// but its pixels cost their time wherever the data leaves them, so it keeps the bound of the
// whole-picture form it once had: a small file never claims more than a short conversion.
std::uint64_t DecodedBytesPerPixel(const THeader& header) {
    return header.IsRle() ? 4 : std::max<std::uint64_t>(1, header.bitsPerPixel / 8);
}

// Sizes no bitmap can have are invalid; sizes the file cannot plausibly hold are refused as a
// decompression bomb, before anything of the picture's size is allocated.
void CheckDimensions(const THeader& header, std::uint64_t fileSize) {
    const std::uint64_t width = static_cast<std::uint64_t>(header.width);
    const std::uint64_t height =
        static_cast<std::uint64_t>(header.height < 0 ? -header.height : header.height);
    if (height > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        throw EInvalidGraphic();
    CheckPlausiblePictureSize(width, height, DecodedBytesPerPixel(header), fileSize);
}

TPixelFormat FormatFor(std::uint32_t bitsPerPixel) {
    return static_cast<TPixelFormat>(bitsPerPixel);
}

// The colour table: as many entries as the header says are used, or the full table of a 1-, 4-
// or 8-bit picture when it says 0, never more than 256, and never reaching into the pixel data
// where the file says where that begins.
std::vector<TRGBQuad> ReadColorTable(TFileStream& stream, const THeader& header) {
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
std::uint64_t PixelDataStart(const TFileStream& stream, const THeader& header) {
    if (header.pixelOffset >= stream.Position() && header.pixelOffset < stream.Size())
        return header.pixelOffset;
    return stream.Position();
}

// The RLE data, pulled from the file a block at a time: a file far longer than its picture
// costs no more memory than a short one, and decoding stops reading where the picture ends.
class TRleSource {
  public:
    TRleSource(TFileStream& stream, std::uint64_t size) : stream_(stream), left_(size) {}

    // The next byte of the data; false once it has run out.
    bool Next(std::uint8_t& byte) {
        if (at_ == filled_ && !Refill())
            return false;
        byte = block_[at_++];
        return true;
    }

  private:
    bool Refill() {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, block_.size()));
        filled_ = want ? stream_.Read(block_.data(), want) : 0;
        left_ = filled_ < want ? 0 : left_ - filled_;
        at_ = 0;
        return filled_ > 0;
    }

    TFileStream& stream_;
    std::uint64_t left_;
    std::array<std::uint8_t, 1 << 16> block_{};
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
};

// Expands RLE8 or RLE4 data into rows of one index a pixel. Runs, deltas and line ends that
// would leave the picture are clipped at its edge, and decoding ends at the end-of-bitmap code,
// at the top row or when the data runs out.
class TRleExpander {
  public:
    TRleExpander(std::uint8_t* indices, std::uint8_t* setMask, std::int64_t width,
                 std::int64_t height, bool fourBit)
        : indices_(indices), setMask_(setMask), width_(width), height_(height), fourBit_(fourBit) {}

    void Expand(TRleSource& data) {
        std::uint8_t count = 0, value = 0;
        while (row_ < height_ && data.Next(count) && data.Next(value)) {
            if (count > 0) {
                for (unsigned k = 0; k < count; ++k)
                    Put(fourBit_ ? ((k & 1) ? value & 0xF : value >> 4) : value);
            } else if (value == 0) {  // end of line
                x_ = 0;
                ++row_;
            } else if (value == 1) {  // end of bitmap
                break;
            } else if (value == 2) {  // delta: move right and up
                std::uint8_t right = 0, up = 0;
                if (!data.Next(right) || !data.Next(up))
                    return;
                x_ += right;
                row_ += up;
            } else if (!PutAbsolute(data, value)) {
                return;
            }
        }
    }

  private:
    // An absolute run of `pixels` pixels, padded to a 16-bit boundary; false when the data
    // ends inside it.
    bool PutAbsolute(TRleSource& data, unsigned pixels) {
        const unsigned bytes = fourBit_ ? (pixels + 1) / 2 : pixels;
        for (unsigned k = 0; k < bytes; ++k) {
            std::uint8_t byte = 0;
            if (!data.Next(byte))
                return false;
            if (!fourBit_) {
                Put(byte);
                continue;
            }
            Put(byte >> 4);
            if (2 * k + 1 < pixels)
                Put(byte & 0xF);
        }
        std::uint8_t padding = 0;
        return bytes % 2 == 0 || data.Next(padding);
    }

    // Rows count from the bottom in RLE data, as the index rows keep them.
    void Put(unsigned index) {
        if (x_ < width_ && row_ < height_) {
            const auto at = static_cast<std::size_t>(row_ * width_ + x_);
            indices_[at] = static_cast<std::uint8_t>(index);
            if (setMask_)
                setMask_[at / 8] |= static_cast<std::uint8_t>(0x80 >> (at % 8));
        }
        ++x_;
    }

    std::uint8_t* indices_;
    std::uint8_t* setMask_;
    std::int64_t width_;
    std::int64_t height_;
    bool fourBit_;
    std::int64_t x_ = 0;
    std::int64_t row_ = 0;
};

}  // namespace

namespace bmp {

bool THeader::IsCore() const {
    return headerSize == kCoreHeaderSize;
}
bool THeader::IsRle() const {
    return compression == kRle8 || compression == kRle4;
}
bool THeader::IsBitFields() const {
    return compression == kBitFields || compression == kAlphaBitFields;
}

TLayout ReadLayout(TFileStream& stream) {
    TLayout layout;
    layout.header = ReadHeader(stream);
    const THeader& header = layout.header;
    CheckSupported(header);
    CheckDimensions(header, stream.Size());
    layout.palette = ReadColorTable(stream, header);
    layout.dataStart = PixelDataStart(stream, header);
    stream.Seek(layout.dataStart);
    layout.topDown = header.height < 0;
    layout.height = layout.topDown ? -header.height : header.height;
    // RLE4 data reaches the first 16 entries only; without the others, an index behind them
    // is free to stand for the pixels the data never sets (UnsetRleIndex).
    if (header.compression == kRle4 && layout.palette.size() > 16)
        layout.palette.resize(16);
    if (header.IsRle()) {
        // Compressed data runs to the announced size or the end of the file.
        layout.dataSize = header.imageSize ? header.imageSize : stream.Remaining();
    } else {
        const std::uint64_t pixelBytes =
            BmpImageBytes(static_cast<std::uint64_t>(header.width),
                          static_cast<std::uint64_t>(layout.height), header.bitsPerPixel);
        layout.dataSize =
            header.imageSize ? std::min<std::uint64_t>(header.imageSize, pixelBytes) : pixelBytes;
    }
    return layout;
}

std::optional<std::uint8_t> UnsetRleIndex(const TLayout& layout) {
    // An index behind the table reads as black.
    const std::size_t entries = layout.palette.size();
    if (entries < 256)
        return static_cast<std::uint8_t>(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        const TRGBQuad& entry = layout.palette[i];
        if (entry.rgbRed == 0 && entry.rgbGreen == 0 && entry.rgbBlue == 0)
            return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

void ExpandRle(TFileStream& stream, const TLayout& layout, std::uint8_t unset,
               std::uint8_t* indices, std::uint8_t* setMask) {
    const auto pixels = static_cast<std::size_t>(layout.header.width * layout.height);
    std::memset(indices, unset, pixels);
    TRleSource data(stream, layout.dataSize);
    TRleExpander(indices, setMask, layout.header.width, layout.height,
                 layout.header.compression == kRle4)
        .Expand(data);
}

}  // namespace bmp

// Uncompressed files are read a strip of rows at a time, in the order the rows are handed out:
// from the end of the pixel data backwards for bottom-up files, from its start for top-down
// ones, so memory stays that of one strip whatever the picture's size. An RLE file is expanded
// whole into index rows (bmp::ExpandRle), which then take the path of a file's 8-bit rows.
struct TBmpRowReader::TState final : TRowBands {
    // Small enough that a strip stays in the processor's cache between the file system's copy
    // into it and the conversion reading it out again.
    static constexpr std::uint64_t kStripBytes = std::uint64_t{1} << 17;

    TState(const std::filesystem::path& path, TConversionMemory& conversionMemory)
        : stream(path), memory(conversionMemory), charge(conversionMemory, sizeof(TState)) {}

    void Open() {
        if (stream.Size() == 0)
            return;
        const bmp::TLayout layout = bmp::ReadLayout(stream);
        const THeader& header = layout.header;
        width = static_cast<int>(header.width);
        height = static_cast<int>(layout.height);
        topDown = layout.topDown;
        const std::uint32_t bitsPerPixel = header.IsRle() ? 8 : header.bitsPerPixel;
        converter = TRowConverter(FormatFor(bitsPerPixel));
        if (bitsPerPixel <= 8)
            converter.SetPalette(layout.palette);
        if (header.IsBitFields())
            converter.SetBitFields(header.masks);
        rowsAsStored = bitsPerPixel == 24;
        row = ChargedMemory(memory, 3 * static_cast<std::uint64_t>(width));
        if (header.IsRle()) {
            rle = true;
            ExpandRle(layout);
            return;
        }
        stride = BmpStride(static_cast<std::uint64_t>(width), bitsPerPixel);
        dataStart = layout.dataStart;
        dataEnd = (TCheckedU64(layout.dataStart) + layout.dataSize).Saturated();
        stripRows = static_cast<int>(
            std::clamp<std::uint64_t>(kStripBytes / stride, 1, static_cast<std::uint64_t>(height)));
        strip = ChargedMemory(memory, stride * static_cast<std::uint64_t>(stripRows) + kPage);
    }

    // The whole picture becomes the one strip, its rows one index a pixel.
    void ExpandRle(const bmp::TLayout& layout) {
        const std::uint64_t pixels =
            static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        const std::optional<std::uint8_t> unset = bmp::UnsetRleIndex(layout);
        strip = ChargedMemory(memory, pixels);
        if (!unset)
            setMask = ChargedMemory(memory, (pixels + 7) / 8);
        bmp::ExpandRle(stream, layout, unset.value_or(0), strip.Data(), setMask.Data());
        stride = static_cast<std::uint64_t>(width);
        stripRows = height;
        stripFirst = 0;
        stripRowsAt = strip.Data();
    }

    // The file's rows [first, first + stripRows) clipped to the picture.
    void LoadStrip(int first) {
        const int rows = std::min(stripRows, height - first);
        if (!topDown)
            HintBackwards(dataStart + stride * static_cast<std::uint64_t>(first),
                          stride * static_cast<std::uint64_t>(rows));
        stripRowsAt = PageAligned(strip.Data(), first);
        ReadFileRows(first, rows, stripRowsAt);
        stripFirst = first;
    }

    // Where in `buffer` (a page longer than the rows need) the file's row `fileRow` goes so that
    // it lies as far into a page as it does in the file: then the file system's copy runs from
    // whole pages of its cache to whole pages of ours, the fastest a copy goes, rather than
    // between addresses that never line up (a third slower here).
    std::uint8_t* PageAligned(std::uint8_t* buffer, int fileRow) const {
        const std::uint64_t offset = dataStart + stride * static_cast<std::uint64_t>(fileRow);
        const auto address = reinterpret_cast<std::uintptr_t>(buffer);
        return buffer + ((offset - address) & (kPage - 1));
    }

    // The file's rows [first, first + rows) into `to`, zero where the data ends, with one
    // positional read: the file system copies each byte once, into a buffer small enough to stay
    // in the processor's cache for whoever works on the rows next. What a read does not reach
    // reads as zero, whether the file was short from the start or shrank while being read;
    // reading never maps the file, so a file cut meanwhile cannot fault the reader.
    void ReadFileRows(int first, int rows, std::uint8_t* to) const {
        const std::uint64_t bytes = stride * static_cast<std::uint64_t>(rows);
        const std::uint64_t offset = dataStart + stride * static_cast<std::uint64_t>(first);
        const std::uint64_t present = offset < dataEnd ? std::min(bytes, dataEnd - offset) : 0;
        // Only what the file does not hold is cleared: clearing the whole strip first cost as
        // many instructions as the dither of the picture.
        const std::size_t got = stream.ReadAt(offset, to, static_cast<std::size_t>(present));
        std::memset(to + got, 0, static_cast<std::size_t>(bytes) - got);
    }

    // A bottom-up file is read from its end backwards, where the system's read-ahead does not
    // follow: from a cold disk, reading it took six times as long as `cat`. So the next stretch
    // below the strip is asked for ahead of time, a few MiB at once.
    void HintBackwards(std::uint64_t offset, std::uint64_t present) {
        if (hintedFrom != kNothingHinted && offset >= hintedFrom + kReadAhead / 2)
            return;
        const std::uint64_t to = std::min(hintedFrom, offset + present);
        hintedFrom = offset > dataStart + kReadAhead ? offset - kReadAhead : dataStart;
        if (to > hintedFrom)
            stream.WillNeed(hintedFrom, to - hintedFrom);
    }

    // The same for bands read side by side, which keep no common state: the band at the
    // file's end asks for the stretch below it, and a band that reaches over a multiple of half
    // the stretch asks for the half of it below the half the mark above already asked for.
    // Asking costs a walk over the pages asked for even where they are all in the cache, so
    // every page is asked for once.
    void HintBelowBand(std::uint64_t offset, std::uint64_t bytes, bool atEnd) const {
        constexpr std::uint64_t kStep = kReadAhead / 2;
        const auto below = [&](std::uint64_t at, std::uint64_t distance) {
            return at > dataStart + distance ? at - distance : dataStart;
        };
        if (atEnd)
            stream.WillNeed(below(offset, kReadAhead), offset + bytes - below(offset, kReadAhead));
        const std::uint64_t mark = (offset + bytes) / kStep * kStep;
        if (mark < offset || mark <= dataStart)
            return;
        const std::uint64_t from = below(mark, kReadAhead);
        const std::uint64_t to = below(mark, kStep);
        if (to > from)
            stream.WillNeed(from, to - from);
    }

    // Bands are offered for files whose rows lie in the file as they are handed out, that is
    // every uncompressed one; an RLE picture is expanded once, in order.
    const TRowBands* Bands() const { return rle || height == 0 ? nullptr : this; }

    std::size_t BandBytes(int rows) const override {
        const std::uint64_t converted = rowsAsStored ? 0 : 3 * static_cast<std::uint64_t>(width);
        return static_cast<std::size_t>((stride + converted) * static_cast<std::uint64_t>(rows) +
                                        kPage);
    }

    void ReadBand(int first, int count, std::uint8_t* buffer,
                  const std::uint8_t** rows) const override {
        if (first < 0 || count <= 0 || count > height - first)
            throw std::logic_error("TBmpRowReader: band outside the picture");
        // The band's rows lie side by side in the file, in reverse order in a bottom-up one.
        const int fileFirst = topDown ? first : height - first - count;
        if (!topDown)
            HintBelowBand(dataStart + stride * static_cast<std::uint64_t>(fileFirst),
                          stride * static_cast<std::uint64_t>(count), first == 0);
        std::uint8_t* const stored = PageAligned(buffer, fileFirst);
        ReadFileRows(fileFirst, count, stored);
        std::uint8_t* converted = stored + stride * static_cast<std::uint64_t>(count);
        for (int i = 0; i < count; ++i) {
            const int fileRow = topDown ? first + i : height - 1 - (first + i);
            const std::uint8_t* fileRowAt =
                stored + stride * static_cast<std::uint64_t>(fileRow - fileFirst);
            if (rowsAsStored) {
                rows[i] = fileRowAt;
                continue;
            }
            std::uint8_t* to =
                converted + 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(i);
            converter.Convert(fileRowAt, width, to);
            rows[i] = to;
        }
    }

    // The file's row `fileRow`, loading the strip that holds it when it is not loaded.
    const std::uint8_t* FileRow(int fileRow) {
        if (stripFirst < 0 || fileRow < stripFirst || fileRow >= stripFirst + stripRows)
            LoadStrip(topDown ? fileRow : std::max(0, fileRow - stripRows + 1));
        return stripRowsAt + stride * static_cast<std::uint64_t>(fileRow - stripFirst);
    }

    // Where no index was free for them, the pixels of an RLE row that its data never set are
    // painted black over what the table gives their index.
    void BlackenUnsetPixels(int fileRow) {
        if (!setMask)
            return;
        const std::uint64_t first = static_cast<std::uint64_t>(fileRow) * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint64_t at = first + static_cast<std::uint64_t>(x);
            if ((setMask.Data()[at / 8] & (0x80 >> (at % 8))) == 0)
                std::memset(row.Data() + 3 * static_cast<std::size_t>(x), 0, 3);
        }
    }

    TFileStream stream;
    TConversionMemory& memory;
    // On the heap and charged like every buffer of a conversion.
    TMemoryCharge charge;
    int width = 0;
    int height = 0;
    int next = 0;
    TRowConverter converter;
    bool topDown = false;
    // 24-bit rows are already blue, green, red: they are handed out from the strip itself.
    bool rowsAsStored = false;
    std::uint64_t stride = 0;
    std::uint64_t dataStart = 0;
    std::uint64_t dataEnd = 0;
    int stripRows = 0;
    int stripFirst = -1;
    bool rle = false;
    // Where the stretch the system was asked to read ahead begins (HintBackwards), and how far
    // below a strip it reaches.
    static constexpr std::uint64_t kReadAhead = std::uint64_t{4} << 20;
    static constexpr std::uint64_t kNothingHinted = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t hintedFrom = kNothingHinted;
    // Buffers of file rows are a page longer than the rows, for PageAligned.
    static constexpr std::uint64_t kPage = 4096;
    TPixelMemory strip;
    // Where in the strip its first row lies.
    std::uint8_t* stripRowsAt = nullptr;
    TPixelMemory setMask;
    TPixelMemory row;
};

TBmpRowReader::TBmpRowReader(const std::filesystem::path& path, TConversionMemory& memory)
    : state_(std::make_unique<TState>(path, memory)) {
    state_->Open();
}

TBmpRowReader::~TBmpRowReader() = default;

int TBmpRowReader::Width() const {
    return state_->width;
}

int TBmpRowReader::Height() const {
    return state_->height;
}

const std::vector<TRGBQuad>& TBmpRowReader::Palette() {
    static const std::vector<TRGBQuad> kNone;
    return kNone;
}

const TRowBands* TBmpRowReader::Bands() const {
    return state_->Bands();
}

const std::uint8_t* TBmpRowReader::NextRow() {
    TState& s = *state_;
    // A consumer that asks for more rows than the picture has misreads the protocol.
    if (s.next >= s.height)
        throw std::logic_error("TBmpRowReader: row past the last one");
    const int y = s.next++;
    const int fileRow = s.topDown ? y : s.height - 1 - y;
    const std::uint8_t* stored = s.FileRow(fileRow);
    if (s.rowsAsStored)
        return stored;
    s.converter.Convert(stored, s.width, s.row.Data());
    s.BlackenUnsetPixels(fileRow);
    return s.row.Data();
}

}  // namespace tessaro
