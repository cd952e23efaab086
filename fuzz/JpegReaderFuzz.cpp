// Feeds arbitrary bytes to the JPEG row reader: header parsing, then decoding through the dither
// and into a whole bitmap, in both pixel formats.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Reference.h"
#include "conversion/BlackWhite.h"
#include "platform/graphics/JpegFile.h"
#include "platform/system/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader works on files; an in-memory file keeps the disk out of it.
    static const int fd = ::memfd_create("jpeg", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    try {
        {
            tessaro::reference::TStandaloneMemory memory;
            tessaro::TJpegRowReader jpeg(path, memory.conversion);
            // Pictures too large to decode quickly teach the fuzzer nothing new.
            if (static_cast<std::int64_t>(jpeg.Width()) * jpeg.Height() > (1 << 18))
                return 0;
            tessaro::conversion::TBlackWhiteDither dither(jpeg, 1, memory.conversion);
            tessaro::reference::ReadAll(dither);
        }
        tessaro::reference::DecodeJpeg(path, tessaro::TJPEGPixelFormat::jf8Bit);
    } catch (const tessaro::Exception&) {
    }
    return 0;
}
