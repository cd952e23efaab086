#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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

// One JPEG file's compressed bytes, encoded from a bitmap or loaded from a file, and decoded
// on demand into a bitmap that the picture keeps. Codec errors raise EJPEG.
class TJPEGImage {
public:
    TJPEGImage();

    // Reads the whole file into memory and parses its header (not for an empty file, which
    // fails when decoded). EFOpenError when it cannot be opened.
    void LoadFromFile(const std::filesystem::path& path);
    void LoadFromBytes(std::vector<std::uint8_t> bytes);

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

    const std::vector<std::uint8_t>& Data() const noexcept { return data_; }
    const TJPEGSettings& Settings() const noexcept { return settings_; }
    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    bool Grayscale() const noexcept { return grayscale_; }
    bool MultipleScans() const noexcept { return multipleScans_; }

private:
    void ReadHeader();
    TBitmap Decode() const;

    TJPEGSettings settings_;
    std::vector<std::uint8_t> data_;
    int width_ = 0;
    int height_ = 0;
    bool grayscale_ = false;
    bool multipleScans_ = false;
    std::shared_ptr<const TBitmap> bitmap_;
};

}  // namespace tessaro
