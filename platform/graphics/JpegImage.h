#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/system/TargetFile.h"

namespace tessaro {

enum class TJPEGPixelFormat { jf24Bit, jf8Bit };

// The settings every new JPEG picture starts with; no conversion changes them. Encoding is
// always in colour and sequential, decoding always at full size and in the codec's best quality.
struct TJPEGSettings {
    int compressionQuality = 90;
    bool smoothing = true;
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
    // The codec is ready and the colour map known; the rows follow.
    virtual void Started() {}
    // Where row y goes (3 bytes per pixel as blue, green, red, or 1 index byte). The rows asked
    // for at one time lie within one band of 16 rows that starts at a multiple of 16.
    virtual std::uint8_t* Row(int y) = 0;
    // Row y is complete.
    virtual void RowDone(int y) = 0;
};

// Hands the rows of a picture to encode, top row first.
class TJPEGRowSource {
  public:
    virtual ~TJPEGRowSource() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // The next row as blue, green, red triples (3 x Width() bytes), valid until the next call.
    virtual const std::uint8_t* NextRow() = 0;
};

// One JPEG file, loaded from a file (kept open and read in blocks as the codec asks, never whole)
// or from bytes in memory, and decoded on demand; or the encoder of rows into a JPEG file. Codec
// errors raise EJPEG.
class TJPEGImage {
  public:
    TJPEGImage();
    ~TJPEGImage();
    TJPEGImage(TJPEGImage&&) noexcept;
    TJPEGImage& operator=(TJPEGImage&&) noexcept;
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;

    // Opens the file and parses its header (not for an empty file, which fails when decoded).
    // EFOpenError when it cannot be opened.
    void LoadFromFile(const std::filesystem::path& path);
    // Keeps a copy of the bytes and parses their header, as LoadFromFile does.
    void LoadFromBytes(std::span<const std::uint8_t> bytes);

    // Encodes the rows of `source` with this picture's settings straight into `target`, from the
    // target's start. A picture without pixels writes nothing.
    void Compress(TJPEGRowSource& source, TTargetFile& target) const;

    // The decoded picture: 24 bits per pixel, or 8 bits with the codec's colour map for a gray
    // file or an 8-bit pixel format; rows bottom-up. Decoded the first time, then kept.
    std::shared_ptr<const TBitmap> Bitmap();

    // Decodes the picture as Bitmap() would, handing the rows to `sink` instead of keeping them.
    // A picture implausibly large for its file fails before any work (CheckPlausiblePictureSize);
    // the sink's rows and the codec's pool share what is left of the memory budget.
    void DecodeInto(TJPEGRowSink& sink) const;

    const TJPEGSettings& Settings() const noexcept { return settings_; }
    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    bool Grayscale() const noexcept { return grayscale_; }
    bool MultipleScans() const noexcept { return multipleScans_; }

  private:
    struct Input;

    void ReadHeader();
    TBitmap Decode() const;
    // Drops the loaded input, the header's values and the decoded bitmap.
    void ForgetPicture();

    TJPEGSettings settings_;
    std::unique_ptr<Input> input_;
    int width_ = 0;
    int height_ = 0;
    bool grayscale_ = false;
    bool multipleScans_ = false;
    std::shared_ptr<const TBitmap> bitmap_;
};

}  // namespace tessaro
