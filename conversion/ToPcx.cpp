#include <optional>

#include "conversion/BlackWhite.h"
#include "conversion/Conversions.h"
#include "conversion/PcxWriter.h"
#include "platform/graphics/BmpFile.h"

namespace tessaro::conversion {
namespace {

// Both sources stream: each row is dithered and written as it arrives, so neither the picture
// nor its black-and-white form is ever held whole. Each file is seeded once, after its header
// has been read and before its first pixel.

TTargetFile BitmapToPcx(const std::filesystem::path& source, const std::filesystem::path& target,
                        std::optional<std::uint64_t> seed) {
    TBmpRowReader reader(source);
    TPcxWriter writer(target, reader.Width(), reader.Height());
    TBlackWhiteDither dither(reader.Width(), seed.value_or(ClockSeed()));
    for (int y = 0; y < reader.Height(); ++y) {
        dither.DitherRow(reader.ReadRow(), writer.Line());
        writer.WriteLine();
    }
    return writer.Finish();
}

class PcxDitherSink : public TTrueColorJpegSink {
  public:
    PcxDitherSink(const std::filesystem::path& target, std::optional<std::uint64_t> seed)
        : target_(target), seed_(seed) {}
    TTargetFile Finish() { return writer_->Finish(); }

  protected:
    void Start(int width, int height) override {
        writer_.emplace(target_, width, height);
        dither_.emplace(width, seed_.value_or(ClockSeed()));
    }
    void TrueColorRow(const std::uint8_t* bgr) override {
        dither_->DitherRow(bgr, writer_->Line());
        writer_->WriteLine();
    }

  private:
    const std::filesystem::path& target_;
    std::optional<std::uint64_t> seed_;
    std::optional<TPcxWriter> writer_;
    std::optional<TBlackWhiteDither> dither_;
};

TTargetFile JpegToPcx(const std::filesystem::path& source, const std::filesystem::path& target,
                      std::optional<std::uint64_t> seed) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(source);
    PcxDitherSink sink(target, seed);
    jpeg.DecodeInto(sink);
    return sink.Finish();
}

}  // namespace

TTargetFile ConvertToPcx(const std::filesystem::path& source, const std::filesystem::path& target,
                         TSourceType sourceType, std::optional<std::uint64_t> seed) {
    return sourceType == TSourceType::Bitmaps ? BitmapToPcx(source, target, seed)
                                              : JpegToPcx(source, target, seed);
}

}  // namespace tessaro::conversion
