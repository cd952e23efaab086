#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/graphics/PixelMemory.h"
#include "platform/graphics/Pixels.h"
#include "platform/graphics/RowSource.h"
#include "platform/system/TargetFile.h"

namespace tessaro {

// Reads a Windows bitmap file's rows one after another, top row first, as pf24bit rows: OS/2
// core and Windows info headers, 1 to 32 bits per pixel, bit fields, RLE8 and RLE4, bottom-up
// and top-down. An empty file gives the empty picture.
//
// Fails with EFOpenError when the file cannot be opened, EReadError when it ends inside its
// headers, masks or colour table, EInvalidGraphic when it is no valid bitmap, and EWin32Error
// when its pixels would not fit in memory or are implausibly many for the file. Pixel data
// shorter than announced is taken as far as it goes; the pixels it does not reach read as zero
// bytes: black in a true-colour picture, the colour of table entry 0 in a table picture, and
// black in an RLE one, whose pixels the data never sets stay black. Its strips and rows are
// charged to the conversion's `memory`.
class TBmpRowReader final : public TRowSource {
  public:
    TBmpRowReader(const std::filesystem::path& path, TConversionMemory& memory);
    ~TBmpRowReader() override;
    TBmpRowReader(const TBmpRowReader&) = delete;
    TBmpRowReader& operator=(const TBmpRowReader&) = delete;

    int Width() const override;
    int Height() const override;
    TPixelFormat Format() const override { return TPixelFormat::pf24bit; }
    const std::vector<TRGBQuad>& Palette() override;
    const std::uint8_t* NextRow() override;
    // Uncompressed files offer their rows in bands as well; RLE files do not.
    const TRowBands* Bands() const override;

  private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// Writes the rows of `source` (pf24bit, or pf8bit with its colour table written with 256
// entries, black behind its end) as an uncompressed BMP file with a 40-byte info header into a
// new target file at `path`. The file keeps its rows bottom row first while sources hand them
// out top row first, so a picture larger than one band is written band by band at each band's
// place as it is decoded; where the target's file system only writes front to back, the bands
// wait in a scratch file in the temporary folder instead and go into the target last band
// first (TLateTarget). Memory does not grow with the picture. The target's errors wait until the
// source is read through, so the source's errors come first. EInvalidGraphic before the first
// row when the file would reach 4 GiB, whose sizes the header's 32-bit fields cannot hold; an
// empty picture gives an empty file. Its band is charged to the conversion's `memory`.
[[nodiscard]] TTargetFile WriteBmp(TRowSource& source, const std::filesystem::path& path,
                                   TConversionMemory& memory, const TTargetPolicy& policy = {});

}  // namespace tessaro
