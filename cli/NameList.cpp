#include "NameList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/system/Exception.h"

namespace tessaro::cli {
namespace {

constexpr std::size_t kReadBlock = 1 << 16;
// The longest entry a Linux file system holds, in bytes.
constexpr std::size_t kNameMax = NAME_MAX;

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

// Cuts the bytes of a list into names as they arrive and checks each at once.
class TListSplitter {
  public:
    TListSplitter(char separator, std::uint64_t memoryLimit, TNameList& result)
        : separator_(separator), memoryLimit_(memoryLimit), result_(result) {}

    // Takes the next bytes of the list; false once a name is improper, which ends the list.
    bool Take(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find(separator_);
            const std::string_view piece = bytes.substr(0, end);
            // A byte that no name may hold makes the name improper however it goes on, so a
            // list without separators (a stream of zeros) ends here too.
            if (piece.find('/') != std::string_view::npos ||
                piece.find('\0') != std::string_view::npos)
                return Improper();
            // Nor can a name grow past what a file name can be, so an endless name ends here
            // too, after at most one block, whatever the memory limit.
            if (record_.size() + piece.size() > kNameMax)
                return Improper();
            record_.append(piece);
            if (end == std::string_view::npos)
                break;
            if (!EndRecord())
                return false;
            bytes.remove_prefix(end + 1);
        }
        CheckMemory();
        return true;
    }

    // The list has ended: a record without its separator is the last name.
    void EndList() {
        if (!record_.empty())
            EndRecord();
        CheckMemory();
    }

  private:
    bool EndRecord() {
        if (!IsPlainEntry(record_))
            return Improper();
        result_.names.Append(record_);
        record_.clear();
        return true;
    }

    bool Improper() {
        result_.improper = result_.names.Size() + 1;
        return false;
    }

    // The names and the record being read count against the process's memory limit, so a list
    // larger than it fails with the memory message as soon as it passes it.
    void CheckMemory() const {
        if (result_.names.HeldBytes() + record_.capacity() > memoryLimit_)
            throw EWin32Error(kErrorNotEnoughMemory);
    }

    const char separator_;
    const std::uint64_t memoryLimit_;
    TNameList& result_;
    std::string record_;
};

}  // namespace

bool IsPlainEntry(std::string_view name) {
    return !name.empty() && name.size() <= kNameMax && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

TNameList ReadNameList(const std::filesystem::path& list, char separator,
                       std::uint64_t memoryLimit) {
    const TListDescriptor descriptor(list);
    if (descriptor.Fd() < 0)
        throw EFOpenError(list);
    // A directory opens for reading but gives no bytes; it is no list.
    struct stat info {};
    if (::fstat(descriptor.Fd(), &info) == 0 && S_ISDIR(info.st_mode))
        throw EFOpenError(list);
    TNameList result;
    TListSplitter splitter(separator, memoryLimit, result);
    std::string block(kReadBlock, '\0');
    for (;;) {
        const ssize_t count = ::read(descriptor.Fd(), block.data(), block.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw EReadError();
        if (count == 0) {
            splitter.EndList();
            return result;
        }
        if (!splitter.Take(std::string_view(block.data(), static_cast<std::size_t>(count))))
            return result;
    }
}

}  // namespace tessaro::cli
