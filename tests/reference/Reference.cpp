/*
 * Builds whole bitmaps from BMP files, JPEG data and row sources, and hands bitmaps out again as
 * rows. TBitmapRows serves a bitmap row by row, and ReadAll collects a row source into a bitmap;
 * JPEG decoding and dithering are chains of such sources that ReadAll drains from the top row
 * down. A source in a chain refers to the one before it and to shared working memory, so these are
 * declared first and outlive it.
 */
#include "Reference.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "conversion/BlackWhite.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/BmpLayout.h"
#include "platform/system/Exception.h"
#include "platform/system/FileStream.h"

namespace tessaro::reference {

namespace {

// An RLE picture's indices looked up in its table, and black wherever the data set no pixel,
// told by the mask of set pixels rather than by the reader's choice of an index for them.
TBitmap ExpandRle(TFileStream& stream, const bmp::TLayout& layout) {
    const auto width = static_cast<std::size_t>(layout.header.width);
    const auto height = static_cast<std::size_t>(layout.height);
    TBitmap bitmap(layout.header.width, layout.height, TPixelFormat::pf32bit);
    std::vector<std::uint8_t> indices(width * height);
    // One bit per pixel, rounded up to whole bytes: 10 pixels need (10 + 7) / 8 = 2.
    std::vector<std::uint8_t> setMask((width * height + 7) / 8);
    bmp::ExpandRle(stream, layout, 0, indices.data(), setMask.data());
    // Zeroed to the full 256 entries, so an index beyond a shorter palette reads as black instead
    // of past the end.
    std::array<TRGBQuad, 256> table{};
    std::copy(layout.palette.begin(), layout.palette.end(), table.begin());
    for (std::size_t fileRow = 0; fileRow < height; ++fileRow) {
        // The expanded rows run from the bottom of the picture up: file row 0 lands on scan line
        // height - 1.
        std::uint8_t* pixel = bitmap.ScanLine(static_cast<int>(height - 1 - fileRow));
        for (std::size_t x = 0; x < width; ++x, pixel += 4) {
            const std::size_t at = fileRow * width + x;
            // The leftmost pixel is the highest bit: pixel 10 is byte 1, mask 0x80 >> 2 = 0x20. A
            // skipped pixel keeps the zero bytes the bitmap was created with.
            if ((setMask[at / 8] & (0x80 >> (at % 8))) == 0)
                continue;
            const TRGBQuad& entry = table[indices[at]];
            pixel[0] = entry.rgbBlue;
            pixel[1] = entry.rgbGreen;
            pixel[2] = entry.rgbRed;
        }
    }
    return bitmap;
}

}  // namespace

TBitmap LoadBitmapFromFile(const std::filesystem::path& path, std::uint64_t limit) {
    TFileStream stream(path);
    if (stream.Size() == 0)
        return TBitmap();
    bmp::TLayout layout = bmp::ReadLayout(stream);
    const bmp::THeader& header = layout.header;
    // RLE data is counted at 32 bits per pixel, the format ExpandRle produces, not at its smaller
    // size in the file.
    const auto format = static_cast<TPixelFormat>(header.IsRle() ? 32 : header.bitsPerPixel);
    // Checked before any pixel memory is allocated. CheckedBitmapBytes itself throws above the
    // default memory limit, so `limit` can only tighten that bound.
    if (CheckedBitmapBytes(static_cast<std::uint64_t>(header.width),
                           static_cast<std::uint64_t>(layout.height), format) > limit)
        throw EWin32Error(kErrorNotEnoughMemory);
    if (header.IsRle())
        return ExpandRle(stream, layout);
    TBitmap bitmap(header.width, layout.height, static_cast<TPixelFormat>(header.bitsPerPixel),
                   layout.topDown);
    if (header.bitsPerPixel <= 8)
        bitmap.SetPalette(std::move(layout.palette));
    if (header.IsBitFields())
        bitmap.SetBitFields(header.masks);
    // The rows go straight into the bitmap; short data leaves the remaining rows zero.
    stream.Read(bitmap.Bits(), static_cast<std::size_t>(layout.dataSize));
    return bitmap;
}

// An 8-bit bitmap is served as it is, with its palette; every other format goes out as 24-bit rows
// without one. The bitmap is referred to, not copied, and has to outlive this object.
TBitmapRows::TBitmapRows(const TBitmap& bitmap)
    : bitmap_(bitmap),
      format_(bitmap.PixelFormat() == TPixelFormat::pf8bit ? TPixelFormat::pf8bit
                                                           : TPixelFormat::pf24bit),
      palette_(format_ == TPixelFormat::pf8bit ? bitmap.Palette() : std::vector<TRGBQuad>{}),
      row_(3 * static_cast<std::size_t>(bitmap.Width())) {}

const std::uint8_t* TBitmapRows::NextRow() {
    if (next_ >= bitmap_.Height())
        throw std::logic_error("TBitmapRows: row past the last one");
    const int y = next_++;
    // Formats agree for 8 and 24 bits, and the row is returned in place. Otherwise it is converted
    // into row_, which the next call overwrites, so a caller has to use each row before asking for
    // another.
    if (bitmap_.PixelFormat() == format_)
        return bitmap_.ScanLine(y);
    bitmap_.ConvertRowTo24Bit(y, row_.data());
    return row_.data();
}

void SaveBitmapToFile(const TBitmap& bitmap, const std::filesystem::path& path) {
    TBitmapRows rows(bitmap);
    TStandaloneMemory memory;
    WriteBmp(rows, path, memory.conversion).Commit();
}

TBitmap ReadAll(TRowSource& source) {
    TBitmap bitmap(source.Width(), source.Height(), source.Format());
    // An empty picture asks the source for no row and comes back without a palette.
    if (bitmap.Empty())
        return bitmap;
    // The length of the pixels alone, as bitmap rows may be padded: 5 pixels at 24 bits fill 15
    // bytes of a 16-byte stride.
    const std::size_t bytes = RowBytes(source.Width(), source.Format());
    for (int y = 0; y < source.Height(); ++y)
        std::memcpy(bitmap.ScanLine(y), source.NextRow(), bytes);
    if (source.Format() != TPixelFormat::pf24bit)
        bitmap.SetPalette(source.Palette());
    return bitmap;
}

TBitmap DecodeJpeg(const std::filesystem::path& path, TJPEGPixelFormat pixelFormat) {
    TStandaloneMemory memory;
    TJpegRowReader reader(path, memory.conversion, pixelFormat);
    return ReadAll(reader);
}

TBitmap DecodeJpegBytes(std::span<const std::uint8_t> bytes, TJPEGPixelFormat pixelFormat) {
    std::string name =
        (std::filesystem::temp_directory_path() / "tessaro-reference-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("no temporary file");
    ::close(fd);
    // Declared once the file exists, so its destructor deletes the file on return and also when
    // decoding throws. It keeps its own copy of the name that mkstemp filled in.
    struct TRemove {
        std::string name;
        ~TRemove() { std::filesystem::remove(name); }
    } remove{name};
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before DecodeJpeg opens it.
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return DecodeJpeg(name, pixelFormat);
}

TBitmap ReduceToBlackAndWhite(const TBitmap& picture, std::uint64_t seed) {
    TBitmapRows rows(picture);
    TStandaloneMemory memory;
    conversion::TBlackWhiteDither dither(rows, seed, memory.conversion);
    return ReadAll(dither);
}

TBitmap DecodeToBlackAndWhite(const std::filesystem::path& path, std::uint64_t seed) {
    TStandaloneMemory memory;
    TJpegRowReader reader(path, memory.conversion);
    conversion::TBlackWhiteDither dither(reader, seed, memory.conversion);
    return ReadAll(dither);
}

TColor PixelColor(const TBitmap& bitmap, int x, int y) {
    TRowConverter converter(bitmap.PixelFormat());
    converter.SetPalette(bitmap.Palette());
    converter.SetBitFields(bitmap.BitFields());
    // The row is converted from its start up to and including x, as pixels narrower than a byte
    // have no address of their own. For x = 2 that is 9 bytes, with the wanted pixel at offset 6.
    // Neither x nor y is checked against the bitmap's size.
    std::vector<std::uint8_t> bgr(3 * static_cast<std::size_t>(x + 1));
    converter.Convert(bitmap.ScanLine(y), x + 1, bgr.data());
    const std::uint8_t* pixel = bgr.data() + 3 * static_cast<std::size_t>(x);
    return RGBColor(pixel[2], pixel[1], pixel[0]);
}

TBitmap ConvertedTo24Bit(const TBitmap& bitmap) {
    TBitmap copy(bitmap.Width(), bitmap.Height(), TPixelFormat::pf24bit);
    // ScanLine counts from the top on both sides, so a top-down bitmap is copied correctly into
    // this bottom-up one.
    for (int y = 0; y < bitmap.Height(); ++y)
        bitmap.ConvertRowTo24Bit(y, copy.ScanLine(y));
    return copy;
}

}  // namespace tessaro::reference
