#include "Reference.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "conversion/BlackWhite.h"
#include "platform/graphics/BmpFile.h"
#include "platform/system/FileStream.h"

namespace tessaro::reference {

TBitmap LoadBitmapFromFile(const std::filesystem::path& path) {
    TFileStream stream(path);
    if (stream.Size() == 0)
        return TBitmap();
    bmp::TLayout layout = bmp::ReadLayout(stream);
    const bmp::THeader& header = layout.header;
    if (header.IsRle())
        return bmp::ExpandRle(stream, layout);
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

TBitmapRows::TBitmapRows(const TBitmap& bitmap)
    : bitmap_(bitmap),
      format_(bitmap.PixelFormat() == TPixelFormat::pf8bit ? TPixelFormat::pf8bit
                                                           : TPixelFormat::pf24bit),
      palette_(format_ == TPixelFormat::pf8bit ? bitmap.Palette() : std::vector<TRGBQuad>{}),
      row_(3 * static_cast<std::size_t>(bitmap.Width())) {}

const std::uint8_t* TBitmapRows::NextRow() {
    const int y = next_++;
    if (bitmap_.PixelFormat() == format_)
        return bitmap_.ScanLine(y);
    bitmap_.ConvertRowTo24Bit(y, row_.data());
    return row_.data();
}

void SaveBitmapToFile(const TBitmap& bitmap, const std::filesystem::path& path) {
    TBitmapRows rows(bitmap);
    WriteBmp(rows, path).Commit();
}

TBitmap ReadAll(TRowSource& source) {
    TBitmap bitmap(source.Width(), source.Height(), source.Format());
    if (bitmap.Empty())
        return bitmap;
    const std::size_t bytes = RowBytes(source.Width(), source.Format());
    for (int y = 0; y < source.Height(); ++y)
        std::memcpy(bitmap.ScanLine(y), source.NextRow(), bytes);
    if (source.Format() != TPixelFormat::pf24bit)
        bitmap.SetPalette(source.Palette());
    return bitmap;
}

TBitmap DecodeJpeg(const std::filesystem::path& path, TJPEGPixelFormat pixelFormat) {
    TJpegRowReader reader(path, pixelFormat);
    return ReadAll(reader);
}

TBitmap DecodeJpegBytes(std::span<const std::uint8_t> bytes, TJPEGPixelFormat pixelFormat) {
    std::string name =
        (std::filesystem::temp_directory_path() / "tessaro-reference-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("no temporary file");
    ::close(fd);
    struct Remove {
        std::string name;
        ~Remove() { std::filesystem::remove(name); }
    } remove{name};
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return DecodeJpeg(name, pixelFormat);
}

TBitmap ReduceToBlackAndWhite(const TBitmap& picture, std::uint64_t seed) {
    TBitmapRows rows(picture);
    conversion::TBlackWhiteDither dither(rows, seed);
    return ReadAll(dither);
}

TBitmap DecodeToBlackAndWhite(const std::filesystem::path& path, std::uint64_t seed) {
    TJpegRowReader reader(path);
    conversion::TBlackWhiteDither dither(reader, seed);
    return ReadAll(dither);
}

TColor PixelColor(const TBitmap& bitmap, int x, int y) {
    TRowConverter converter(bitmap.PixelFormat());
    converter.SetPalette(bitmap.Palette());
    converter.SetBitFields(bitmap.BitFields());
    std::vector<std::uint8_t> bgr(3 * static_cast<std::size_t>(x + 1));
    converter.Convert(bitmap.ScanLine(y), x + 1, bgr.data());
    const std::uint8_t* pixel = bgr.data() + 3 * static_cast<std::size_t>(x);
    return RGBColor(pixel[2], pixel[1], pixel[0]);
}

TBitmap ConvertedTo24Bit(const TBitmap& bitmap) {
    TBitmap copy(bitmap.Width(), bitmap.Height(), TPixelFormat::pf24bit);
    for (int y = 0; y < bitmap.Height(); ++y)
        bitmap.ConvertRowTo24Bit(y, copy.ScanLine(y));
    return copy;
}

}  // namespace tessaro::reference
