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
#include "FileDescriptor.h"

namespace tessaro {
namespace {

constexpr std::size_t kWriteBufferSize = 1 << 16;

std::atomic<bool> unnamedFilesAllowed{true};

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

std::filesystem::path FolderOf(const std::filesystem::path& finalPath) {
    const std::filesystem::path folder = finalPath.parent_path();
    return folder.empty() ? "." : folder;
}

std::string ProcFdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

void TTargetFile::AllowUnnamedFiles(bool allow) noexcept {
    unnamedFilesAllowed = allow;
}

TTargetFile::TTargetFile(std::filesystem::path finalPath) : finalPath_(std::move(finalPath)) {
    buffer_.reserve(kWriteBufferSize);
    struct stat existing {};
    const bool exists = ::stat(finalPath_.c_str(), &existing) == 0;
    if (exists && ExistingTargetRefusesWrites(finalPath_, existing))
        throw EFCreateError(finalPath_);

    const mode_t mode = exists ? (existing.st_mode & 07777) : 0666;
    if (!OpenUnnamed(mode))
        OpenNamed(mode);
    // The new file takes over the mode of the one it replaces, without the umask's say.
    if (exists)
        ::fchmod(fd_, mode);
}

// False where the file system or the system cannot give the file a name later; then a named
// temporary file stands in. Every other failure means the target cannot be created at all.
bool TTargetFile::OpenUnnamed(mode_t mode) {
    if (!unnamedFilesAllowed)
        return false;
    fd_ = ::open(FolderOf(finalPath_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return false;
        throw EFCreateError(finalPath_);
    }
    // Naming the file later goes through /proc; without it the file could never be linked.
    if (::access(ProcFdPath(fd_).c_str(), F_OK) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

// The hidden file is made and entered into the cleanup table inside one creation window, so no
// termination signal finds it made but not yet known. Only a file this object made goes into the
// table, never one of that name that belongs to someone else.
void TTargetFile::OpenNamed(mode_t mode) {
    cleanupSlot_ = cleanup::ClaimSlot();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path name = TemporaryNameBeside(finalPath_, attempt);
        int error = 0;
        {
            cleanup::TCreationWindow window;
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            error = errno;
            if (fd_ >= 0 && !window.Publish(cleanupSlot_, name)) {
                ::close(fd_);
                ::unlink(name.c_str());
                fd_ = -1;
                error = ENAMETOOLONG;
            }
        }
        if (fd_ >= 0) {
            temporaryPath_ = std::move(name);
            return;
        }
        if (error != EEXIST)
            break;
    }
    cleanup::ReleaseSlot(std::exchange(cleanupSlot_, nullptr));
    throw EFCreateError(finalPath_);
}

// Where no file of the final name exists, the unnamed file takes that name in one step; false
// where one exists (also one that another run made meanwhile: then the replacement follows).
bool TTargetFile::LinkToFinalName() {
    if (::linkat(AT_FDCWD, ProcFdPath(fd_).c_str(), AT_FDCWD, finalPath_.c_str(),
                 AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    throw EWriteError();
}

// Links the unnamed file to a fresh hidden name beside the target, from where it is renamed
// over the final name; the hidden name is known to the signal handler from the moment it exists
// until it is renamed.
void TTargetFile::NameUnnamed() {
    cleanupSlot_ = cleanup::ClaimSlot();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path name = TemporaryNameBeside(finalPath_, attempt);
        const std::string source = ProcFdPath(fd_);
        bool linked = false;
        int error = 0;
        {
            cleanup::TCreationWindow window;
            linked =
                ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
            error = errno;
            if (linked && !window.Publish(cleanupSlot_, name)) {
                ::unlink(name.c_str());
                linked = false;
                error = ENAMETOOLONG;
            }
        }
        if (linked) {
            temporaryPath_ = std::move(name);
            return;
        }
        if (error != EEXIST)
            break;
    }
    throw EWriteError();
}

TTargetFile::~TTargetFile() {
    Discard();
}

TTargetFile::TTargetFile(TTargetFile&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      temporaryPath_(std::move(other.temporaryPath_)),
      fd_(std::exchange(other.fd_, -1)),
      cleanupSlot_(std::exchange(other.cleanupSlot_, nullptr)),
      buffer_(std::move(other.buffer_)),
      synced_(other.synced_) {}

TTargetFile& TTargetFile::operator=(TTargetFile&& other) noexcept {
    if (this != &other) {
        Discard();
        finalPath_ = std::move(other.finalPath_);
        temporaryPath_ = std::move(other.temporaryPath_);
        fd_ = std::exchange(other.fd_, -1);
        cleanupSlot_ = std::exchange(other.cleanupSlot_, nullptr);
        buffer_ = std::move(other.buffer_);
        synced_ = other.synced_;
    }
    return *this;
}

// An unnamed file vanishes with its descriptor; a named one is removed before the handler
// forgets it, so that no signal in between can leave it behind.
void TTargetFile::Discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        if (!temporaryPath_.empty())
            ::unlink(temporaryPath_.c_str());
    }
    cleanup::ReleaseSlot(std::exchange(cleanupSlot_, nullptr));
}

void TTargetFile::WriteBuffer(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    synced_ = false;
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

// Git, SQLite and dpkg do the same before a rename: without it a power cut can leave the final
// name on an empty file, the old picture lost and the new one not there. A file system that
// cannot sync has nothing to sync.
void TTargetFile::SyncData() {
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != ENOSYS)
        throw EWriteError();
}

void TTargetFile::Sync() {
    if (synced_)
        return;
    Flush();
    SyncData();
    synced_ = true;
}

void TTargetFile::Commit() {
    Sync();
    if (temporaryPath_.empty()) {
        if (LinkToFinalName()) {
            // The data is on the disk already; a late error of close cannot concern it.
            ::close(std::exchange(fd_, -1));
            return;
        }
        NameUnnamed();
    }
    const int fd = std::exchange(fd_, -1);
    const bool placed =
        ::close(fd) == 0 && ::rename(temporaryPath_.c_str(), finalPath_.c_str()) == 0;
    if (!placed)
        ::unlink(temporaryPath_.c_str());
    cleanup::ReleaseSlot(std::exchange(cleanupSlot_, nullptr));
    temporaryPath_.clear();
    if (!placed)
        throw EWriteError();
}

void SyncDirectory(const std::filesystem::path& directory) {
    const int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOSYS;
    ::close(fd);
    if (!synced)
        throw EWriteError();
}

}  // namespace tessaro
