#include "TargetFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "Exception.h"

namespace tessaro {
namespace {

constexpr std::size_t kWriteBufferSize = 1 << 16;

std::atomic<bool> unnamedFilesAllowed{true};

// The hidden temporary files that exist right now, for the signal handler to remove. Slots are
// claimed and freed with lock-free atomics alone and the handler reads only slots that are
// complete, so it needs no lock and calls nothing but unlink, signal and raise.
enum SlotState : int { kFree = 0, kBusy = 1, kLive = 2 };
struct CleanupSlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX]{};
};
constexpr int kCleanupSlots = 64;
CleanupSlot cleanupSlots[kCleanupSlots];
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RemoveTemporaryFilesAndEnd(int signalNumber) {
    const int savedErrno = errno;
    for (CleanupSlot& slot : cleanupSlots) {
        if (slot.state.load(std::memory_order_acquire) == kLive)
            ::unlink(slot.path);
    }
    // The signal is blocked while its handler runs; on return it ends the process as it
    // would have without the handler.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
    errno = savedErrno;
}

// Installs a handler only where the signal still has its default action, so that a signal the
// caller ignores (SIGHUP under nohup) or handles itself keeps that meaning.
void InstallIfDefault(int signalNumber, void (*handler)(int)) {
    struct sigaction current {};
    if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO))
        return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

void PrepareSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        // An exceeded file-size limit must fail the write, not end the process.
        InstallIfDefault(SIGXFSZ, SIG_IGN);
    });
}

void PrepareCleanupSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
            InstallIfDefault(signalNumber, RemoveTemporaryFilesAndEnd);
    });
}

// Puts `path` where the signal handler finds it; -1 when every slot is taken or the path is
// too long, and then the file is only removed by the usual ways.
int RegisterForCleanup(const std::filesystem::path& path) noexcept {
    const std::string& text = path.native();
    if (text.size() >= PATH_MAX)
        return -1;
    PrepareCleanupSignals();
    for (int i = 0; i < kCleanupSlots; ++i) {
        int expected = kFree;
        if (cleanupSlots[i].state.compare_exchange_strong(expected, kBusy)) {
            std::memcpy(cleanupSlots[i].path, text.c_str(), text.size() + 1);
            cleanupSlots[i].state.store(kLive, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void UnregisterFromCleanup(int slot) noexcept {
    if (slot >= 0)
        cleanupSlots[slot].state.store(kFree, std::memory_order_release);
}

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

void TTargetFile::AllowUnnamedFiles(bool allow) noexcept {
    unnamedFilesAllowed = allow;
}

TTargetFile::TTargetFile(std::filesystem::path finalPath) : finalPath_(std::move(finalPath)) {
    PrepareSignals();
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
    buffer_.reserve(kWriteBufferSize);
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

void TTargetFile::OpenNamed(mode_t mode) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporaryPath_ = TemporaryNameBeside(finalPath_, attempt);
        fd_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            // Only a file this object made may go to the handler, never one of that name
            // that belongs to someone else.
            cleanupSlot_ = RegisterForCleanup(temporaryPath_);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    throw EFCreateError(finalPath_);
}

// Links the unnamed file to a fresh hidden name beside the target, from where it is renamed
// over the final name; the hidden name is known to the signal handler until then.
void TTargetFile::NameUnnamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path name = TemporaryNameBeside(finalPath_, attempt);
        if (::linkat(AT_FDCWD, ProcFdPath(fd_).c_str(), AT_FDCWD, name.c_str(),
                     AT_SYMLINK_FOLLOW) == 0) {
            temporaryPath_ = name;
            cleanupSlot_ = RegisterForCleanup(temporaryPath_);
            return;
        }
        if (errno != EEXIST)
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
      cleanupSlot_(std::exchange(other.cleanupSlot_, -1)),
      buffer_(std::move(other.buffer_)) {}

TTargetFile& TTargetFile::operator=(TTargetFile&& other) noexcept {
    if (this != &other) {
        Discard();
        finalPath_ = std::move(other.finalPath_);
        temporaryPath_ = std::move(other.temporaryPath_);
        fd_ = std::exchange(other.fd_, -1);
        cleanupSlot_ = std::exchange(other.cleanupSlot_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

// An unnamed file vanishes with its descriptor; a named one is removed before the handler
// forgets it, so that no signal in between can leave it behind.
void TTargetFile::Discard() noexcept {
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    if (!temporaryPath_.empty())
        ::unlink(temporaryPath_.c_str());
    UnregisterFromCleanup(std::exchange(cleanupSlot_, -1));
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
    if (temporaryPath_.empty())
        NameUnnamed();
    const int fd = std::exchange(fd_, -1);
    const bool placed =
        ::close(fd) == 0 && ::rename(temporaryPath_.c_str(), finalPath_.c_str()) == 0;
    if (!placed)
        ::unlink(temporaryPath_.c_str());
    UnregisterFromCleanup(std::exchange(cleanupSlot_, -1));
    temporaryPath_.clear();
    if (!placed)
        throw EWriteError();
}

}  // namespace tessaro
