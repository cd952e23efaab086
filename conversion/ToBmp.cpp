/*
 * Turns a JPEG file into a BMP target by way of a bitmap.
 */
#include "conversion/Conversions.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegImage.h"

namespace tessaro::conversion {

TTargetFile ConvertToBmp(const std::filesystem::path& source, const std::filesystem::path& target) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(source);
    const auto bitmap = jpeg.Bitmap();
    // Constructed only here, so an exception from LoadFromFile or Bitmap() comes before the target
    // is touched.
    TTargetFile file(target);
    WriteBitmapTo(*bitmap, file);
    return file;
}

}  // namespace tessaro::conversion
