#include "FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Exception.h"
#include "FileDescriptor.h"

namespace tessaro {

TFileStream::TFileStream(const std::filesystem::path& path) {
    // Non-blocking, so that a named pipe in the source folder cannot stall the open; such a
    // file is refused below anyway.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd_ >= 0)
            ::close(fd_);
        throw EFOpenError(path);
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

TFileStream::~TFileStream() {
    ::close(fd_);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    const std::size_t done = ReadAt(position_, buffer, count);
    position_ += done;
    return done;
}

std::size_t TFileStream::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const {
    return tessaro::ReadAt(fd_, buffer, count, offset);
}

void TFileStream::WillNeed(std::uint64_t offset, std::uint64_t count) const noexcept {
    // A file system that ignores the hint reads as it would without it.
    (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(count),
                          POSIX_FADV_WILLNEED);
}

void TFileStream::ReadBuffer(void* buffer, std::size_t count) {
    if (Read(buffer, count) != count)
        throw EReadError();
}

}  // namespace tessaro
