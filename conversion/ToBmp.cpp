#include "conversion/Conversions.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegImage.h"

namespace tessaro::conversion {

void ConvertToBmp(const std::filesystem::path& source, const std::filesystem::path& target) {
    TJPEGImage jpeg;
    jpeg.LoadFromFile(source);
    const auto bitmap = jpeg.Bitmap();
    SaveBitmapToFile(*bitmap, target);
}

}  // namespace tessaro::conversion
