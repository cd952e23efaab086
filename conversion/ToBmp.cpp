#include <optional>
#include <vector>

#include "conversion/Conversions.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegImage.h"

namespace tessaro::conversion {
namespace {

// Writes the decoded rows straight into the BMP target, a band at a time, so no whole picture
// is held. The target is created once the codec has started, as late as it can be: a file that
// fails in its header or on starting leaves nothing behind, and the colour map of 8-bit rows is
// known by then for the header.
class BmpTargetSink : public TJPEGRowSink {
  public:
    explicit BmpTargetSink(const std::filesystem::path& target) : path_(target) {}

    void Begin(int width, int height, TPixelFormat format) override {
        writer_.emplace(width, height, format);
    }
    void SetPalette(std::vector<TRGBQuad> palette) override { palette_ = std::move(palette); }
    void Started() override {
        target_.emplace(path_);
        writer_->WriteHeaders(*target_, palette_);
    }
    std::uint8_t* Row(int y) override { return writer_->Row(y); }
    void RowDone(int y) override { writer_->RowDone(*target_, y); }

    TTargetFile TakeTarget() { return std::move(*target_); }

  private:
    std::filesystem::path path_;
    std::optional<TBmpRowWriter> writer_;
    std::vector<TRGBQuad> palette_;
    std::optional<TTargetFile> target_;
};

}  // namespace

TTargetFile ConvertToBmp(const std::filesystem::path& source, const std::filesystem::path& target) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(source);
    BmpTargetSink sink(target);
    jpeg.DecodeInto(sink);
    return sink.TakeTarget();
}

}  // namespace tessaro::conversion
