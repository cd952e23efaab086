#include "NameList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/system/Exception.h"

namespace tessaro::cli {
namespace {

constexpr std::size_t kReadBlock = 1 << 16;

// Closes the list on every way out of ReadNameList, but never standard input.
class TListDescriptor {
  public:
    explicit TListDescriptor(const std::filesystem::path& list) {
        if (list == "-")
            return;
        fd_ = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
        owned_ = fd_ >= 0;
    }
    ~TListDescriptor() {
        if (owned_)
            ::close(fd_);
    }
    TListDescriptor(const TListDescriptor&) = delete;
    TListDescriptor& operator=(const TListDescriptor&) = delete;
    int Fd() const noexcept { return fd_; }

  private:
    int fd_ = STDIN_FILENO;
    bool owned_ = false;
};

}  // namespace

bool IsPlainEntry(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string ReadNameList(const std::filesystem::path& list) {
    const TListDescriptor descriptor(list);
    if (descriptor.Fd() < 0)
        throw EFOpenError(list);
    // A directory opens for reading but gives no bytes; it is no list.
    struct stat info {};
    if (::fstat(descriptor.Fd(), &info) == 0 && S_ISDIR(info.st_mode))
        throw EFOpenError(list);
    std::string bytes;
    for (;;) {
        const std::size_t used = bytes.size();
        bytes.resize(used + kReadBlock);
        const ssize_t count = ::read(descriptor.Fd(), bytes.data() + used, kReadBlock);
        if (count < 0 && errno == EINTR) {
            bytes.resize(used);
            continue;
        }
        if (count < 0)
            throw EReadError();
        bytes.resize(used + static_cast<std::size_t>(count));
        if (count == 0)
            return bytes;
    }
}

std::vector<std::filesystem::path> SplitNameList(std::string_view bytes, char separator) {
    std::vector<std::filesystem::path> names;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find(separator);
        // The path takes the bytes as they are; nothing is decoded in the locale's encoding.
        names.emplace_back(std::string(bytes.substr(0, end)));
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
    }
    return names;
}

std::optional<std::size_t> FirstImproperName(const std::vector<std::filesystem::path>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!IsPlainEntry(names[i].native()))
            return i + 1;
    }
    return std::nullopt;
}

}  // namespace tessaro::cli
