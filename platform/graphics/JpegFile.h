#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/graphics/PixelMemory.h"
#include "platform/graphics/RowSource.h"
#include "platform/system/TargetFile.h"

namespace tessaro {

// What JPEG pictures decode to: 24 bits, or 8 bits with a palette of the codec's choice (as for
// a screen of 8 bits per pixel or fewer). Gray files always decode to 8 bits.
enum class TJPEGPixelFormat { jf24Bit, jf8Bit };

// The quality every JPEG file is written with.
inline constexpr int kJpegQuality = 90;

// Reads a JPEG file's rows as the codec decodes them, a band of kBandRows rows per call of
// jpeg_read_scanlines, top row first: pf24bit rows, or pf8bit rows with the codec's colour map
// for a gray file or jf8Bit. Decoding is always at full size and in the codec's best quality.
// The file is kept open and read in blocks as the codec asks, never whole. Codec errors raise
// EJPEG.
class TJpegRowReader final : public TRowSource {
  public:
    // Opens the file and reads its header: EFOpenError when it cannot be opened, EJPEG for an
    // empty or damaged header or arithmetic coding, EWin32Error (CheckPlausiblePictureSize) for
    // a picture implausibly large for its file. Everything it holds is charged to the
    // conversion's `memory`. The codec starts with the first row or the palette, and its pool
    // gets what the memory has left by then.
    TJpegRowReader(const std::filesystem::path& path, TConversionMemory& memory,
                   TJPEGPixelFormat pixelFormat = TJPEGPixelFormat::jf24Bit);
    ~TJpegRowReader() override;
    TJpegRowReader(const TJpegRowReader&) = delete;
    TJpegRowReader& operator=(const TJpegRowReader&) = delete;

    int Width() const override;
    int Height() const override;
    TPixelFormat Format() const override;
    const std::vector<TRGBQuad>& Palette() override;
    const std::uint8_t* NextRow() override;

  private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// Encodes the rows of `source` (pf24bit) with quality kJpegQuality, sequential and in colour,
// into a new target file at `path`, front to back. A picture without pixels gives an empty file.
// The target's own errors (EFCreateError, EWriteError) come only after the source was read
// through, so a source's error wins. The compressor is charged to the conversion's `memory`.
[[nodiscard]] TTargetFile WriteJpeg(TRowSource& source, const std::filesystem::path& path,
                                    TConversionMemory& memory, const TTargetPolicy& policy = {});

}  // namespace tessaro
