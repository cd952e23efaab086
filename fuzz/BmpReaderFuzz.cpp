// Feeds arbitrary bytes to the BMP row reader and holds it to the same rows and the same errors
// as the tests' whole-file reader, in order and in bands, whose bitmap then goes through the
// whole-picture dither.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Reference.h"
#include "platform/graphics/BmpFile.h"
#include "platform/system/Exception.h"

namespace {

constexpr std::uint64_t kMemoryLimit = std::uint64_t{256} << 20;

// Reads the file through TBmpRowReader and compares every row with the loaded bitmap's; a
// difference is a finding.
void CompareRows(const std::string& path, const tessaro::TBitmap* bitmap,
                 const std::optional<std::string>& error) {
    try {
        tessaro::reference::TStandaloneMemory memory(kMemoryLimit);
        tessaro::TBmpRowReader reader(path, memory.conversion);
        if (error || reader.Width() != bitmap->Width() || reader.Height() != bitmap->Height())
            __builtin_trap();
        std::string expected(3 * static_cast<std::size_t>(bitmap->Width()), '\0');
        for (int y = 0; y < bitmap->Height(); ++y) {
            bitmap->ConvertRowTo24Bit(y, reinterpret_cast<std::uint8_t*>(expected.data()));
            if (std::memcmp(reader.NextRow(), expected.data(), expected.size()) != 0)
                __builtin_trap();
        }
        // The same rows in bands, of a size the input picks, from a reader of their own.
        tessaro::TBmpRowReader banded(path, memory.conversion);
        const tessaro::TRowBands* bands = banded.Bands();
        if (!bands)
            return;
        const int bandRows = 1 + (bitmap->Width() + bitmap->Height()) % 6;
        std::string buffer(bands->BandBytes(bandRows), '\0');
        std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(bandRows));
        for (int first = 0; first < bitmap->Height(); first += bandRows) {
            const int count = std::min(bandRows, bitmap->Height() - first);
            bands->ReadBand(first, count, reinterpret_cast<std::uint8_t*>(buffer.data()),
                            rows.data());
            for (int i = 0; i < count; ++i) {
                bitmap->ConvertRowTo24Bit(first + i,
                                          reinterpret_cast<std::uint8_t*>(expected.data()));
                if (std::memcmp(rows[static_cast<std::size_t>(i)], expected.data(),
                                expected.size()) != 0)
                    __builtin_trap();
            }
        }
    } catch (const tessaro::Exception& e) {
        if (!error || *error != e.Message())
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader works on files; an in-memory file keeps the disk out of it.
    static const int fd = ::memfd_create("bmp", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    std::optional<tessaro::TBitmap> bitmap;
    std::optional<std::string> error;
    try {
        bitmap = tessaro::reference::LoadBitmapFromFile(path, kMemoryLimit);
    } catch (const tessaro::Exception& e) {
        error = e.Message();
    }
    const bool small =
        bitmap && bitmap->Width() * static_cast<std::int64_t>(bitmap->Height()) < (1 << 18);
    // A picture refused for memory is one the two readers allocate differently for by design.
    const bool memoryRefused = error && error->find("Code: 8.") != std::string::npos;
    if ((error && !memoryRefused) || small)
        CompareRows(path, bitmap ? &*bitmap : nullptr, error);
    if (small) {
        try {
            tessaro::reference::ReduceToBlackAndWhite(*bitmap, 1);
            tessaro::reference::ConvertedTo24Bit(*bitmap);
        } catch (const tessaro::Exception&) {
        }
    }
    return 0;
}
