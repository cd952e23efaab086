#include "conversion/Conversions.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegImage.h"

namespace tessaro::conversion {
namespace {

// The rows of a BMP file as the encoder takes them, read as it asks for them.
class BmpRows : public TJPEGRowSource {
  public:
    explicit BmpRows(TBmpRowReader& reader) : reader_(reader) {}
    int Width() const override { return reader_.Width(); }
    int Height() const override { return reader_.Height(); }
    const std::uint8_t* NextRow() override { return reader_.ReadRow(); }

  private:
    TBmpRowReader& reader_;
};

}  // namespace

TTargetFile ConvertToJpeg(const std::filesystem::path& source,
                          const std::filesystem::path& target) {
    // The source's header is checked before the target is made, so its errors come first.
    TBmpRowReader reader(source);
    TTargetFile file(target);
    BmpRows rows(reader);
    TJPEGImage().Compress(rows, file);
    return file;
}

}  // namespace tessaro::conversion
