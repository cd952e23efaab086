// Feeds arbitrary bytes to the JPEG picture: header parsing, decoding into a bitmap and decoding
// straight into the dither.

#include <cstddef>
#include <cstdint>

#include "conversion/BlackWhite.h"
#include "platform/graphics/JpegImage.h"
#include "platform/system/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        tessaro::TJPEGImage jpeg;
        jpeg.LoadFromBytes({data, size});
        // Pictures too large to decode quickly teach the fuzzer nothing new.
        if (static_cast<std::int64_t>(jpeg.Width()) * jpeg.Height() > (1 << 18))
            return 0;
        tessaro::conversion::DecodeToBlackAndWhite(jpeg, 1);
        jpeg.Bitmap();
    } catch (const tessaro::Exception&) {
    }
    return 0;
}
