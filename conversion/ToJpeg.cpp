#include <memory>

#include "conversion/Conversions.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegImage.h"

namespace tessaro::conversion {

void ConvertToJpeg(const std::filesystem::path& source, const std::filesystem::path& target) {
    const auto bitmap = std::make_shared<const TBitmap>(LoadBitmapFromFile(source));
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    jpeg.SaveToFile(target);
}

}  // namespace tessaro::conversion
