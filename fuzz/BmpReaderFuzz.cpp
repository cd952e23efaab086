// Feeds arbitrary bytes to the BMP reader and to everything a loaded bitmap goes through.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "conversion/BlackWhite.h"
#include "platform/graphics/BmpFile.h"
#include "platform/system/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader works on files; an in-memory file keeps the disk out of it.
    static const int fd = ::memfd_create("bmp", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    try {
        const tessaro::TBitmap bitmap = tessaro::LoadBitmapFromFile(path);
        if (bitmap.Width() * static_cast<std::int64_t>(bitmap.Height()) < (1 << 22)) {
            tessaro::conversion::ReduceToBlackAndWhite(bitmap, 1);
            bitmap.ConvertedTo24Bit();
        }
    } catch (const tessaro::Exception&) {
    }
    return 0;
}
