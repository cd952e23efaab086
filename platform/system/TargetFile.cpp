#include "TargetFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "Exception.h"

namespace tessaro {
namespace {

constexpr std::size_t kWriteBufferSize = 1 << 16;

// A read-only file counts as read-only for everyone, also for root, as the read-only attribute
// of other systems does.
bool ExistingTargetRefusesWrites(const std::filesystem::path& path, const struct stat& info) {
    if (S_ISDIR(info.st_mode))
        return true;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    return ::access(path.c_str(), W_OK) != 0;
}

std::filesystem::path TemporaryNameBeside(const std::filesystem::path& finalPath, int attempt) {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The target's own name, shortened so that the temporary name stays within NAME_MAX.
    const std::string stem = finalPath.filename().string().substr(0, 128);
    std::string name = "." + stem + ".tessaro-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter++) + "-" +
                       std::to_string((stamp + attempt) & 0xFFFFFF);
    return finalPath.parent_path() / name;
}

void WriteAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw EWriteError();
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

}  // namespace

TTargetFile::TTargetFile(std::filesystem::path finalPath) : finalPath_(std::move(finalPath)) {
    struct stat existing {};
    const bool exists = ::stat(finalPath_.c_str(), &existing) == 0;
    if (exists && ExistingTargetRefusesWrites(finalPath_, existing))
        throw EFCreateError(finalPath_);

    const mode_t mode = exists ? (existing.st_mode & 07777) : 0666;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporaryPath_ = TemporaryNameBeside(finalPath_, attempt);
        fd_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0)
        throw EFCreateError(finalPath_);
    // The new file takes over the mode of the one it replaces, without the umask's say.
    if (exists)
        ::fchmod(fd_, mode);
    buffer_.reserve(kWriteBufferSize);
}

TTargetFile::~TTargetFile() {
    Discard();
}

TTargetFile::TTargetFile(TTargetFile&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      temporaryPath_(std::move(other.temporaryPath_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)) {}

TTargetFile& TTargetFile::operator=(TTargetFile&& other) noexcept {
    if (this != &other) {
        Discard();
        finalPath_ = std::move(other.finalPath_);
        temporaryPath_ = std::move(other.temporaryPath_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

void TTargetFile::Discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporaryPath_.c_str());
        fd_ = -1;
    }
}

void TTargetFile::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t written = ::pwrite(fd_, bytes, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw EWriteError();
        bytes += written;
        offset += static_cast<std::uint64_t>(written);
        count -= static_cast<std::size_t>(written);
    }
}

void TTargetFile::WriteBuffer(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    if (buffer_.size() + count <= kWriteBufferSize) {
        buffer_.insert(buffer_.end(), bytes, bytes + count);
        return;
    }
    Flush();
    if (count < kWriteBufferSize) {
        buffer_.insert(buffer_.end(), bytes, bytes + count);
    } else {
        // Large blocks go straight to the file instead of through the buffer.
        WriteAll(fd_, bytes, count);
    }
}

void TTargetFile::Flush() {
    WriteAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
}

void TTargetFile::Commit() {
    Flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
        ::unlink(temporaryPath_.c_str());
        throw EWriteError();
    }
}

}  // namespace tessaro
