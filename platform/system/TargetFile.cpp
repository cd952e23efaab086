#include "TargetFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Durability.h"
#include "Exception.h"
#include "FileDescriptor.h"

namespace tessaro {
namespace {

constexpr std::size_t kWriteBufferSize = 1 << 16;
// How much written data waits before the disk is asked to start on it: a request the disk takes
// whole, and little enough that the sync of a picture of a megapixel or two, whose file is a few
// hundred KiB to a few MiB, finds only a short tail.
constexpr std::uint64_t kWriteBehindBytes = std::uint64_t{1} << 18;
// The block in which a waiting part goes from the scratch file into the target.
constexpr std::size_t kCopyBlockSize = 1 << 18;
// The super-block magic of every FUSE file system (linux/magic.h).
constexpr decltype(statfs::f_type) kFuseSuperMagic = 0x65735546;

// The process's own user and file-mode mask, read once: neither changes while it runs, and a
// replaced target asks for them every time.
uid_t OwnUser() {
    static const uid_t user = ::geteuid();
    return user;
}

// nullopt where the kernel does not tell (before Linux 4.7): then a mode is always set.
std::optional<mode_t> OwnUmask() {
    static const std::optional<mode_t> mask = []() -> std::optional<mode_t> {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0)
                return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
        return std::nullopt;
    }();
    return mask;
}

// A read-only file counts as read-only for everyone, also for root, as the read-only attribute
// of other systems does. A file of our own with its owner's write bit takes writes without
// asking the kernel; any other is asked about.
bool ExistingTargetRefusesWrites(int folder, const std::string& name, const struct stat& info) {
    if (S_ISDIR(info.st_mode))
        return true;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    if (info.st_uid == OwnUser() && (info.st_mode & S_IWUSR) != 0)
        return false;
    return ::faccessat(folder, name.c_str(), W_OK, 0) != 0;
}

// A name no other file of this process takes: the process, a counter and the clock.
std::string UniqueSuffix(int attempt) {
    static const pid_t process = ::getpid();
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(process) + "-" + std::to_string(counter++) + "-" +
           std::to_string((stamp + attempt) & 0xFFFFFF);
}

// A hidden name beside `finalName`, in the same folder (a name alone stays a name alone).
std::string HiddenNameBeside(const std::string& finalName, int attempt) {
    const std::filesystem::path path(finalName);
    // The target's own name, shortened so that the temporary name stays within NAME_MAX.
    const std::string stem = path.filename().string().substr(0, 128);
    return (path.parent_path() / ("." + stem + ".tessaro-" + UniqueSuffix(attempt))).string();
}

std::filesystem::path FolderOf(const std::filesystem::path& finalPath) {
    const std::filesystem::path folder = finalPath.parent_path();
    return folder.empty() ? "." : folder;
}

std::string ProcFdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The path by which the termination handler, which has only paths, removes a hidden name: in a
// folder's descriptor, through /proc, which follows the folder wherever it went.
std::string CleanupPath(int folder, const std::string& name) {
    return folder == AT_FDCWD ? name : ProcFdPath(folder) + "/" + name;
}

// The temporary folder as mktemp takes it: TMPDIR, where it is set and not empty, else /tmp.
std::filesystem::path TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? std::filesystem::path(folder) : std::filesystem::path("/tmp");
}

// An unnamed file in `folder` (a descriptor, or AT_FDCWD and the path); fd -1 where the file
// system or the system cannot give it a name later (then a named file stands in), with errno
// set where creating it failed otherwise.
int OpenUnnamed(const TFileCalls& calls, int folder, const std::filesystem::path& folderPath,
                int access, mode_t mode, bool& unsupported) {
    unsupported = false;
    const int fd = calls.openat(folder, folder == AT_FDCWD ? folderPath.c_str() : ".",
                                O_TMPFILE | access | O_CLOEXEC, mode);
    if (fd < 0) {
        unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        return -1;
    }
    // Naming the file later goes through /proc; without it the file could never be linked.
    // Asked until it answers once: /proc does not go away under a running program, and the
    // look through it cost a path walk for every small file.
    static std::atomic<bool> procReachable{false};
    if (!procReachable.load(std::memory_order_relaxed)) {
        if (::access(ProcFdPath(fd).c_str(), F_OK) != 0) {
            calls.close(fd);
            unsupported = true;
            return -1;
        }
        procReachable.store(true, std::memory_order_relaxed);
    }
    return fd;
}

// Makes a file under a fresh name from `nameFor(attempt)` in `folder`. The file is made and
// entered into the cleanup table inside one creation window, so no termination signal finds it
// made but not yet known. Only a file this process made goes into the table, never one of that
// name that belongs to someone else. fd -1 with errno set where no name could be had.
TMadeFile OpenHidden(const TFileCalls& calls, int folder,
                     const std::function<std::string(int)>& nameFor, int access, mode_t mode) {
    TMadeFile made;
    made.folder = folder;
    made.cleanupSlot = cleanup::ClaimSlot();
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = nameFor(attempt);
        const std::string cleanupPath = CleanupPath(folder, name);
        {
            cleanup::TCreationWindow window;
            made.fd =
                calls.openat(folder, name.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            error = errno;
            if (made.fd >= 0 && !window.Publish(made.cleanupSlot, cleanupPath)) {
                calls.close(made.fd);
                calls.unlinkat(folder, name.c_str(), 0);
                made.fd = -1;
                error = ENAMETOOLONG;
            }
        }
        if (made.fd >= 0) {
            made.hiddenName = std::move(name);
            return made;
        }
        if (error != EEXIST)
            break;
    }
    cleanup::ReleaseSlot(std::exchange(made.cleanupSlot, nullptr));
    errno = error;
    return made;
}

// The one way this program makes a new file: unnamed in the folder where the policy and the
// file system allow, else under a hidden name. fd -1 with errno set where neither could be made.
TMadeFile MakeFile(int folder, const std::filesystem::path& folderPath,
                   const std::function<std::string(int)>& hiddenNameFor, int access, mode_t mode,
                   const TTargetPolicy& policy) {
    if (policy.unnamedFiles) {
        bool unsupported = false;
        TMadeFile made;
        made.folder = folder;
        made.fd = OpenUnnamed(*policy.calls, folder, folderPath, access, mode, unsupported);
        if (made.fd >= 0 || !unsupported)
            return made;
    }
    return OpenHidden(*policy.calls, folder, hiddenNameFor, access, mode);
}

bool OnFuse(const TFileCalls& calls, int fd) {
    struct statfs info {};
    return calls.fstatfs(fd, &info) == 0 && info.f_type == kFuseSuperMagic;
}

// Extends the file to `size` bytes of zeros; fallocate also claims the space, so a full disk
// shows before any work is done. False where the file system does neither.
bool Extend(const TFileCalls& calls, int fd, std::uint64_t size, const TMakeRoom& makeRoom) {
    if (size == 0)
        return true;
    if (calls.fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0)
        return true;
    if (RoomMade(errno, makeRoom) && calls.fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        throw EWriteError();
    if (calls.ftruncate(fd, static_cast<off_t>(size)) == 0)
        return true;
    if (errno == EFBIG || errno == ENOSPC || errno == EDQUOT || errno == EIO)
        throw EWriteError();
    return false;
}

}  // namespace

TTargetFile::TTargetFile(std::filesystem::path finalPath, TTargetPolicy policy)
    : finalPath_(std::move(finalPath)), policy_(policy) {
    // Before the first byte: every sync that may write this target back comes after.
    if (policy_.syncedBy)
        ticket_ = policy_.syncedBy->Ticket();
    folder_ = policy_.folder >= 0 ? policy_.folder : AT_FDCWD;
    finalName_ = policy_.folder >= 0 ? finalPath_.filename().string() : finalPath_.string();
    buffer_.reserve(kWriteBufferSize);
    struct stat existing {};
    // In a folder that held no file a target could replace, the name is looked at only where
    // it is found taken as the target is named: a look of every target here would wait on the
    // folder's lock, which each name given meanwhile holds.
    replaces_ = !policy_.freshFolder && ::fstatat(folder_, finalName_.c_str(), &existing, 0) == 0;
    if (replaces_ && ExistingTargetRefusesWrites(folder_, finalName_, existing))
        throw EFCreateError(finalPath_);

    const mode_t mode = replaces_ ? (existing.st_mode & 07777) : 0666;
    const std::filesystem::path folderPath = FolderOf(finalPath_);
    const auto make = [&] {
        return MakeFile(
            folder_, folderPath,
            [this](int attempt) { return HiddenNameBeside(finalName_, attempt); }, O_WRONLY, mode,
            policy_);
    };
    file_ = make();
    if (file_.fd < 0 && RoomMade(errno, Room()))
        file_ = make();
    if (file_.fd < 0)
        throw EFCreateError(finalPath_);
    if (replaces_ && !TakeOverMode(mode, mode)) {
        Discard();
        throw EFCreateError(finalPath_);
    }
}

// The new file takes over the mode of the one it replaces, without the umask's say; where the
// umask took nothing of that mode from the mode the file was made with, it has it already.
bool TTargetFile::TakeOverMode(mode_t madeWith, mode_t replaced) {
    const std::optional<mode_t> umask = OwnUmask();
    if (umask && (madeWith & ~*umask) == replaced)
        return true;
    return policy_.calls->fchmod(file_.fd, replaced) == 0;
}

// A file of the final name was found as the target is named, where none was known when it was
// made: it is replaced as if it had been there then, refusing the target where it refuses
// writes and lending it its mode. Nothing to do where the name is free after all.
void TTargetFile::LookAtTakenName() {
    struct stat existing {};
    if (::fstatat(folder_, finalName_.c_str(), &existing, 0) != 0)
        return;
    if (ExistingTargetRefusesWrites(folder_, finalName_, existing))
        throw EFCreateError(finalPath_);
    if (!TakeOverMode(0666, existing.st_mode & 07777))
        throw EFCreateError(finalPath_);
    replaces_ = true;
}

// Where no file of the final name exists, the unnamed file takes that name in one step; false
// where one exists (also one that another run made meanwhile: then the replacement follows).
bool TTargetFile::LinkToFinalName() {
    if (policy_.calls->linkat(AT_FDCWD, ProcFdPath(file_.fd).c_str(), folder_, finalName_.c_str(),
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
    file_.cleanupSlot = cleanup::ClaimSlot();
    file_.folder = folder_;
    const std::string source = ProcFdPath(file_.fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = HiddenNameBeside(finalName_, attempt);
        const std::string cleanupPath = CleanupPath(folder_, name);
        bool linked = false;
        int error = 0;
        {
            cleanup::TCreationWindow window;
            linked = policy_.calls->linkat(AT_FDCWD, source.c_str(), folder_, name.c_str(),
                                           AT_SYMLINK_FOLLOW) == 0;
            error = errno;
            if (linked && !window.Publish(file_.cleanupSlot, cleanupPath)) {
                policy_.calls->unlinkat(folder_, name.c_str(), 0);
                linked = false;
                error = ENAMETOOLONG;
            }
        }
        if (linked) {
            file_.hiddenName = std::move(name);
            return;
        }
        if (error != EEXIST)
            break;
    }
    throw EWriteError();
}

// The files its batch still holds to let go may be where the space went.
TMakeRoom TTargetFile::Room() const noexcept {
    if (!policy_.syncedBy)
        return {};
    return {
        [](void* batch) { return static_cast<TBatchDurability*>(batch)->WaitForOldFilesGone(); },
        policy_.syncedBy};
}

TTargetFile::~TTargetFile() {
    Discard();
}

TTargetFile::TTargetFile(TTargetFile&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      policy_(other.policy_),
      folder_(other.folder_),
      finalName_(std::move(other.finalName_)),
      replaces_(other.replaces_),
      ticket_(std::move(other.ticket_)),
      file_(std::exchange(other.file_, {})),
      progress_(other.progress_),
      buffer_(std::move(other.buffer_)),
      completed_(other.completed_) {}

TTargetFile& TTargetFile::operator=(TTargetFile&& other) noexcept {
    if (this != &other) {
        Discard();
        finalPath_ = std::move(other.finalPath_);
        policy_ = other.policy_;
        folder_ = other.folder_;
        finalName_ = std::move(other.finalName_);
        replaces_ = other.replaces_;
        ticket_ = std::move(other.ticket_);
        file_ = std::exchange(other.file_, {});
        progress_ = other.progress_;
        buffer_ = std::move(other.buffer_);
        completed_ = other.completed_;
    }
    return *this;
}

// An unnamed file vanishes with its descriptor; a named one is removed before the handler
// forgets it, so that no signal in between can leave it behind.
void TTargetFile::Discard() noexcept {
    if (file_.fd >= 0) {
        policy_.calls->close(file_.fd);
        file_.fd = -1;
        if (!file_.hiddenName.empty())
            policy_.calls->unlinkat(file_.folder, file_.hiddenName.c_str(), 0);
    }
    cleanup::ReleaseSlot(std::exchange(file_.cleanupSlot, nullptr));
    ticket_.Return();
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
        WriteAll(*policy_.calls, file_.fd, bytes, count, Room());
        Written(progress_.appendedBytes, count);
        progress_.appendedBytes += count;
    }
}

void TTargetFile::Flush() {
    if (buffer_.empty())
        return;
    WriteAll(*policy_.calls, file_.fd, buffer_.data(), buffer_.size(), Room());
    Written(progress_.appendedBytes, buffer_.size());
    progress_.appendedBytes += buffer_.size();
    buffer_.clear();
}

void TTargetFile::Complete() {
    Flush();
    std::vector<char>().swap(buffer_);
    completed_ = true;
    // After the last write: a sync of the file system begun from here on covers the file.
    if (!progress_.synced && ticket_.Completed())
        return;
    Sync();
}

bool TTargetFile::ReserveForWritesAt(std::uint64_t size) {
    if (!policy_.positionalWrites || OnFuse(*policy_.calls, file_.fd) ||
        !Extend(*policy_.calls, file_.fd, size, Room()))
        return false;
    progress_.positional = true;
    return true;
}

void TTargetFile::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
    WriteAllAt(*policy_.calls, file_.fd, data, count, offset, Room());
    Written(offset, count);
}

// Bytes have reached the page cache. Once enough of them wait, the disk is asked to start
// writing them, without waiting for it: the final sync then finds most of the file written.
// Where the file system ignores the request, nothing is lost but the head start, so its answer
// is not asked for: the sync reports any failure of the data.
void TTargetFile::Written(std::uint64_t offset, std::uint64_t count) {
    progress_.synced = false;
    TProgress& p = progress_;
    if (p.unstartedBytes == 0) {
        p.unstartedLow = offset;
        p.unstartedHigh = offset + count;
    } else {
        p.unstartedLow = std::min(p.unstartedLow, offset);
        p.unstartedHigh = std::max(p.unstartedHigh, offset + count);
    }
    p.unstartedBytes += count;
    if (p.unstartedBytes < kWriteBehindBytes)
        return;
    policy_.calls->syncFileRange(file_.fd, static_cast<off_t>(p.unstartedLow),
                                 static_cast<off_t>(p.unstartedHigh - p.unstartedLow),
                                 SYNC_FILE_RANGE_WRITE);
    p.unstartedBytes = 0;
}

// Git, SQLite and dpkg do the same before a rename: without it a power cut can leave the final
// name on an empty file, the old picture lost and the new one not there. Only an answer of 0
// is a sync: a file system that cannot sync the file (EINVAL, ENOSYS) cannot promise it either,
// and the target fails rather than take a name that a power cut may leave empty.
void TTargetFile::Sync() {
    if (file_.fd < 0)
        return;
    Flush();
    if (progress_.synced)
        return;
    if (policy_.calls->fdatasync(file_.fd) != 0)
        throw EWriteError();
    progress_.synced = true;
    ticket_.Return();
}

void TTargetFile::MakeDurable() {
    if (Durable())
        return;
    if (!completed_)
        Complete();
    if (Durable())
        return;
    if (ticket_.Covered()) {
        progress_.synced = true;
        ticket_.Return();
        return;
    }
    Sync();
}

bool TTargetFile::Durable() const noexcept {
    return file_.fd >= 0 && buffer_.empty() && progress_.synced;
}

void TTargetFile::Commit() {
    Sync();
    if (file_.hiddenName.empty()) {
        // A file that existed as the target was made is replaced without asking again.
        if (!replaces_ && LinkToFinalName()) {
            // The data is on the disk already; a late error of close cannot concern it.
            policy_.calls->close(std::exchange(file_.fd, -1));
            return;
        }
        if (!replaces_)
            LookAtTakenName();
        NameUnnamed();
    } else if (!replaces_) {
        LookAtTakenName();
    }
    const int fd = std::exchange(file_.fd, -1);
    // The file replaced is held until its batch lets it go on a thread of its own: freeing it as
    // its name goes would make the naming thread wait for its blocks to be discarded. Where it
    // cannot be held (no descriptor left, or gone meanwhile), the rename frees it.
    const int oldFile =
        replaces_ && policy_.syncedBy && policy_.syncedBy->HoldsOldFiles()
            ? policy_.calls->openat(folder_, finalName_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0)
            : -1;
    const bool placed = policy_.calls->close(fd) == 0 &&
                        policy_.calls->renameat(file_.folder, file_.hiddenName.c_str(), folder_,
                                                finalName_.c_str()) == 0;
    if (placed && replaces_ && policy_.syncedBy)
        policy_.syncedBy->LetGo(oldFile);
    else if (oldFile >= 0)
        policy_.calls->close(oldFile);
    if (!placed)
        policy_.calls->unlinkat(file_.folder, file_.hiddenName.c_str(), 0);
    cleanup::ReleaseSlot(std::exchange(file_.cleanupSlot, nullptr));
    file_.hiddenName.clear();
    if (!placed)
        throw EWriteError();
}

// Where parts of a target wait for their turn: a file in the temporary folder that no name
// reaches while it is used. Where the folder has no unnamed files, it is made under a hidden
// name that the termination cleanup knows until it is unlinked, right after it was made.
class TScratchFile {
  public:
    explicit TScratchFile(const TTargetPolicy& policy) : calls_(*policy.calls) {
        const std::filesystem::path folder = TemporaryFolder();
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            throw ETempFolderError(folder);
        TMadeFile made = MakeFile(
            AT_FDCWD, folder,
            [&folder](int attempt) {
                return (folder / ("tessaro-" + UniqueSuffix(attempt))).string();
            },
            O_RDWR, 0600, policy);
        if (made.fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS)
                throw ETempFolderError(folder);
            throw EWriteError();
        }
        fd_ = made.fd;
        if (!made.hiddenName.empty() && calls_.unlinkat(AT_FDCWD, made.hiddenName.c_str(), 0) != 0)
            stillNamed_ = std::move(made);
        else
            cleanup::ReleaseSlot(made.cleanupSlot);
    }
    ~TScratchFile() {
        calls_.close(fd_);
        if (!stillNamed_.hiddenName.empty())
            calls_.unlinkat(AT_FDCWD, stillNamed_.hiddenName.c_str(), 0);
        cleanup::ReleaseSlot(stillNamed_.cleanupSlot);
    }
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;

    // Appends and returns where the bytes begin.
    std::uint64_t Append(const void* bytes, std::size_t count) {
        const std::uint64_t at = size_;
        WriteAll(calls_, fd_, bytes, count);
        size_ += count;
        return at;
    }

    void Read(std::uint64_t offset, void* bytes, std::size_t count) const {
        if (ReadAt(fd_, bytes, count, offset) != count)
            throw EReadError();
    }

  private:
    const TFileCalls& calls_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    // A name the file kept because removing it failed; it goes with the object.
    TMadeFile stillNamed_;
};

TLateTarget::TLateTarget(const std::filesystem::path& path, TTargetPolicy policy)
    : policy_(policy) {
    try {
        target_.emplace(path, policy);
    } catch (const EFCreateError&) {
        error_ = std::current_exception();
    }
}

TLateTarget::~TLateTarget() = default;

// The target exists wherever no error is held: only its creation can leave it out, and then
// that failure is what every later step meets.
TTargetFile& TLateTarget::Target() {
    if (!target_)
        std::rethrow_exception(error_);
    return *target_;
}

// Runs a step on the target unless an error is already held, and holds the step's own.
template <typename Step>
void TLateTarget::Guarded(const Step& step) {
    if (error_)
        return;
    try {
        step();
    } catch (const Exception&) {
        error_ = std::current_exception();
    }
}

void TLateTarget::Write(const void* data, std::size_t count) {
    Guarded([&] { Target().WriteBuffer(data, count); });
    inOrderEnd_ += count;
}

void TLateTarget::ExpectSize(std::uint64_t size) {
    expectedSize_ = size;
    Guarded([&] { positional_ = Target().ReserveForWritesAt(size); });
}

void TLateTarget::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
    Guarded([&] {
        if (positional_) {
            Target().WriteAt(offset, data, count);
        } else if (offset == inOrderEnd_) {
            WriteInOrder(offset, data, count);
            WriteWaitingParts(false);
        } else {
            if (!scratch_)
                scratch_ = std::make_unique<TScratchFile>(policy_);
            waiting_[offset] = {scratch_->Append(data, count), count};
        }
    });
}

void TLateTarget::WriteInOrder(std::uint64_t offset, const void* data, std::size_t count) {
    static const std::vector<char> zeros(kCopyBlockSize);
    while (inOrderEnd_ < offset) {
        const auto gap =
            static_cast<std::size_t>(std::min<std::uint64_t>(offset - inOrderEnd_, kCopyBlockSize));
        Target().WriteBuffer(zeros.data(), gap);
        inOrderEnd_ += gap;
    }
    Target().WriteBuffer(data, count);
    inOrderEnd_ += count;
}

// Moves the waiting parts that follow what is written into the target, all of them (with zeros
// between) once the writer is done.
void TLateTarget::WriteWaitingParts(bool all) {
    std::vector<char> block;
    while (!waiting_.empty() && (all || waiting_.begin()->first == inOrderEnd_)) {
        const auto [offset, part] = *waiting_.begin();
        waiting_.erase(waiting_.begin());
        block.resize(std::min(part.count, kCopyBlockSize));
        for (std::size_t done = 0; done < part.count;) {
            const std::size_t n = std::min(part.count - done, block.size());
            scratch_->Read(part.scratchOffset + done, block.data(), n);
            WriteInOrder(offset + done, block.data(), n);
            done += n;
        }
    }
}

TTargetFile TLateTarget::Finish() {
    Guarded([&] {
        if (!positional_) {
            WriteWaitingParts(true);
            if (inOrderEnd_ < expectedSize_)
                WriteInOrder(expectedSize_, nullptr, 0);
        }
        Target().Complete();
    });
    scratch_.reset();
    if (error_)
        std::rethrow_exception(error_);
    return std::move(Target());
}

}  // namespace tessaro
