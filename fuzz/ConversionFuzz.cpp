// Feeds arbitrary bytes to whole conversions: written to a file once as a BMP and once as a
// JPEG, each is converted to every format it may go to, as the batch run converts it, inside a
// memory limit far below the machine's.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "conversion/Conversions.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegFile.h"
#include "platform/system/Exception.h"
#include "platform/system/ProcessMemory.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaro;
using namespace tessaro::conversion;

constexpr std::uint64_t kMemoryLimit = std::uint64_t{256} << 20;
// Pictures larger than this are valid but only cost time: every row is decoded alike.
constexpr std::int64_t kLargestPixels = std::int64_t{1} << 18;

// The folder of this process's sources and targets, made at the first input and removed with
// everything in it when the process exits (libFuzzer ends a run with exit()), so that runs do
// not pile folders up in /dev/shm.
class TScratchFolder {
  public:
    TScratchFolder() {
        std::string pattern = (fs::exists("/dev/shm") ? "/dev/shm" : "/tmp");
        pattern += "/tessaro-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TScratchFolder() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

const fs::path& Folder() {
    static const TScratchFolder folder;
    return folder.Path();
}

bool Write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

bool SmallBmp(const fs::path& path, TConversionMemory& memory) {
    try {
        const TBmpRowReader reader(path, memory);
        return std::int64_t{reader.Width()} * reader.Height() <= kLargestPixels;
    } catch (const Exception&) {
        return true;  // the conversion fails the same way, and as fast
    }
}

bool SmallJpeg(const fs::path& path, TConversionMemory& memory) {
    try {
        const TJpegRowReader jpeg(path, memory);
        return std::int64_t{jpeg.Width()} * jpeg.Height() <= kLargestPixels;
    } catch (const Exception&) {
        return true;
    }
}

template <typename Conversion>
void Try(Conversion&& convert) {
    try {
        convert();
    } catch (const Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path bmp = Folder() / "quelle.bmp", jpg = Folder() / "quelle.jpg";
    const fs::path toJpeg = Folder() / "ziel.jpg", toPcx = Folder() / "ziel.pcx",
                   toBmp = Folder() / "ziel.bmp";
    if (Folder().empty() || !Write(bmp, data, size) || !Write(jpg, data, size))
        return 0;
    // Every conversion of the input under one limit, as the files of a batch are.
    TProcessMemory process(kMemoryLimit);
    TConversionMemory memory(process);
    if (SmallBmp(bmp, memory)) {
        Try([&] { ConvertToJpeg(bmp, toJpeg, memory).Commit(); });
        Try([&] { ConvertToPcx(bmp, toPcx, TSourceType::Bitmaps, 1, memory).Commit(); });
    }
    if (SmallJpeg(jpg, memory)) {
        Try([&] { ConvertToBmp(jpg, toBmp, memory).Commit(); });
        Try([&] { ConvertToPcx(jpg, toPcx, TSourceType::Jpeg, 1, memory).Commit(); });
    }
    std::error_code ignored;
    for (const fs::path& target : {toJpeg, toPcx, toBmp})
        fs::remove(target, ignored);
    return 0;
}
