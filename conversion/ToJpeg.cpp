#include <memory>

#include "conversion/Conversions.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegImage.h"

namespace tessaro::conversion {

TTargetFile ConvertToJpeg(const std::filesystem::path& source,
                          const std::filesystem::path& target) {
    const auto bitmap = std::make_shared<const TBitmap>(LoadBitmapFromFile(source));
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    // The target is created before encoding, so EFCreateError comes before any codec error.
    TTargetFile file(target);
    jpeg.Compress();
    file.WriteBuffer(jpeg.Data().data(), jpeg.Data().size());
    return file;
}

}  // namespace tessaro::conversion
