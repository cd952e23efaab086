#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/graphics/Bitmap.h"

namespace tessaro {

enum class TJPEGPixelFormat { jf24Bit, jf8Bit };
enum class TJPEGPerformance { jpBestQuality, jpBestSpeed };
enum class TJPEGScale { jsFullSize, jsHalf, jsQuarter, jsEighth };

// The settings every new JPEG picture starts with; no conversion changes them.
struct TJPEGSettings {
    int compressionQuality = 90;
    bool grayscale = false;
    bool progressiveEncoding = false;
    bool progressiveDisplay = false;
    TJPEGScale scale = TJPEGScale::jsFullSize;
    bool smoothing = true;
    TJPEGPerformance performance = TJPEGPerformance::jpBestQuality;
    TJPEGPixelFormat pixelFormat = TJPEGPixelFormat::jf24Bit;
};

// The pixel format new pictures decode to: 24 bits, or 8 bits with a palette when the screen
// showed 8 bits per pixel or fewer at start-up. The window sets it once as it starts.
TJPEGPixelFormat DefaultJPEGPixelFormat();
void SetDefaultJPEGPixelFormat(TJPEGPixelFormat format);

// Receives decoded rows one after another, top row first, for work that needs no whole bitmap.
class TJPEGRowSink {
  public:
    virtual ~TJPEGRowSink() = default;
    // Before the codec allocates: the picture's size and the rows' format, 24 bits or 8 bits.
    virtual void Begin(int width, int height, TPixelFormat format) = 0;
    // For 8-bit rows, the codec's colour map, before the first row.
    virtual void SetPalette(std::vector<TRGBQuad> palette) = 0;
    // Where row y goes (3 bytes per pixel as blue, green, red, or 1 index byte). The rows asked
    // for at one time lie within 16 consecutive rows.
    virtual std::uint8_t* Row(int y) = 0;
    // Row y is complete.
    virtual void RowDone(int y) = 0;
};

// One JPEG file's compressed bytes, encoded from a bitmap or loaded from a file, and decoded
// on demand into a bitmap that the picture keeps. Codec errors raise EJPEG.
class TJPEGImage {
  public:
    TJPEGImage();

    // Reads the whole file into memory and parses its header (not for an empty file, which
    // fails when decoded). EFOpenError when it cannot be opened.
    void LoadFromFile(const std::filesystem::path& path);
    void LoadFromBytes(std::span<const std::uint8_t> bytes);

    // Takes a bitmap to encode; the bitmap itself is never changed.
    void Assign(std::shared_ptr<const TBitmap> bitmap);
    // Encodes the assigned bitmap into the compressed bytes.
    void Compress();
    // Encodes and writes the compressed bytes to a file, replacing it once complete. The target
    // is checked before encoding, so EFCreateError comes first; an empty bitmap gives an empty
    // file.
    void SaveToFile(const std::filesystem::path& path);

    // The decoded picture: 24 bits per pixel, or 8 bits with the codec's colour map for a gray
    // file or an 8-bit pixel format; rows bottom-up. Decoded the first time, then kept.
    std::shared_ptr<const TBitmap> Bitmap();

    // Decodes the picture as Bitmap() would, handing the rows to `sink` instead of keeping them.
    void DecodeInto(TJPEGRowSink& sink) const;

    std::span<const std::uint8_t> Data() const noexcept { return {data_.Data(), dataSize_}; }
    const TJPEGSettings& Settings() const noexcept { return settings_; }
    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    bool Grayscale() const noexcept { return grayscale_; }
    bool MultipleScans() const noexcept { return multipleScans_; }

  private:
    void ReadHeader();
    TBitmap Decode() const;
    // Drops the header's values and the decoded bitmap.
    void ForgetPicture();
    // Room for `size` compressed bytes in place of the old ones (none for 0).
    std::uint8_t* AllocateData(std::size_t size);

    TJPEGSettings settings_;
    PixelMemory data_;
    std::size_t dataSize_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool grayscale_ = false;
    bool multipleScans_ = false;
    std::shared_ptr<const TBitmap> bitmap_;
};

}  // namespace tessaro
