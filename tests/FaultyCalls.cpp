#include "FaultyCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>

namespace tessaro::test {
namespace {

struct TKindState {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> failNth{0};
    std::atomic<int> error{0};
    std::atomic<bool> failEvery{false};
    std::atomic<std::int64_t> stallMicroseconds{0};
    std::atomic<bool> offThreadOnly{false};
};

std::array<TKindState, kCallKinds> kinds;
std::atomic<std::uint64_t> failed{0};
// The thread whose calls FailEveryOffThisThread leaves alone.
std::thread::id planThread;

// The log: slots taken in the order the calls returned, written without a lock or allocation,
// since the calls run on any thread.
struct TLogSlot {
    std::atomic<bool> written{false};
    TCall call{};
    int error = 0;
    int fd = -1;
    int folder = -1;
    char name[96]{};
};
constexpr std::size_t kLogSlots = 1 << 14;
std::array<TLogSlot, kLogSlots> logSlots;
std::atomic<std::size_t> logNext{0};

TKindState& StateOf(TCall call) {
    return kinds[static_cast<std::size_t>(call)];
}

// Counts the call and tells whether it is to fail; errno is set where it is. A stalled kind
// waits first.
bool Fails(TCall call) {
    TKindState& state = StateOf(call);
    if (const std::int64_t pause = state.stallMicroseconds.load(); pause > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
    const std::uint64_t number = state.count.fetch_add(1) + 1;
    if (!state.failEvery.load() && state.failNth.load() != number)
        return false;
    if (state.offThreadOnly.load() && std::this_thread::get_id() == planThread)
        return false;
    failed.fetch_add(1);
    errno = state.error.load();
    return true;
}

// A place in the log, taken in the order of the calls; ~0 where the log is full.
std::size_t Reserve() {
    const std::size_t at = logNext.fetch_add(1);
    return at < kLogSlots ? at : ~std::size_t{0};
}

void Fill(std::size_t at, TCall call, int error, int fd, int folder, const char* name) {
    if (at == ~std::size_t{0})
        return;
    TLogSlot& slot = logSlots[at];
    slot.call = call;
    slot.error = error;
    slot.fd = fd;
    slot.folder = folder;
    if (name)
        std::snprintf(slot.name, sizeof slot.name, "%s", name);
    else
        slot.name[0] = '\0';
    slot.written.store(true, std::memory_order_release);
}

// Logs a call that returned `result` (negative: failed with errno) and returns it, errno kept.
template <typename T>
T Logged(TCall call, T result, int fd, int folder = -1, const char* name = nullptr) {
    const int error = errno;
    Fill(Reserve(), call, result < 0 ? error : 0, fd, folder, name);
    errno = error;
    return result;
}

TCall KindOfOpen(int flags) {
    if ((flags & O_TMPFILE) == O_TMPFILE)
        return TCall::CreateUnnamed;
    if (flags & O_DIRECTORY)
        return TCall::OpenFolder;
    if (flags & O_PATH)
        return TCall::HoldOld;
    return TCall::CreateNamed;
}

// The descriptor a /proc/self/fd path names; -1 for any other path.
int FdOfProcPath(const char* path) {
    constexpr const char* kPrefix = "/proc/self/fd/";
    if (std::strncmp(path, kPrefix, std::strlen(kPrefix)) != 0)
        return -1;
    return std::atoi(path + std::strlen(kPrefix));
}

int OpenAt(int folder, const char* path, int flags, mode_t mode) {
    const TCall kind = KindOfOpen(flags);
    const int fd = Fails(kind) ? -1 : ::openat(folder, path, flags, mode);
    return Logged(kind, fd, fd, folder, path);
}
ssize_t Write(int fd, const void* bytes, std::size_t count) {
    return Logged(TCall::Write, Fails(TCall::Write) ? -1 : ::write(fd, bytes, count), fd);
}
ssize_t Pwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
    return Logged(TCall::Pwrite, Fails(TCall::Pwrite) ? -1 : ::pwrite(fd, bytes, count, offset),
                  fd);
}
int Fallocate(int fd, int mode, off_t offset, off_t length) {
    return Logged(TCall::Fallocate,
                  Fails(TCall::Fallocate) ? -1 : ::fallocate(fd, mode, offset, length), fd);
}
int Ftruncate(int fd, off_t length) {
    return Logged(TCall::Ftruncate, Fails(TCall::Ftruncate) ? -1 : ::ftruncate(fd, length), fd);
}
int Fchmod(int fd, mode_t mode) {
    return Logged(TCall::Fchmod, Fails(TCall::Fchmod) ? -1 : ::fchmod(fd, mode), fd);
}
int SyncFileRange(int fd, off_t offset, off_t count, unsigned int flags) {
    return Logged(TCall::SyncFileRange,
                  Fails(TCall::SyncFileRange) ? -1 : ::sync_file_range(fd, offset, count, flags),
                  fd);
}
int Fdatasync(int fd) {
    return Logged(TCall::Fdatasync, Fails(TCall::Fdatasync) ? -1 : ::fdatasync(fd), fd);
}
int Fsync(int fd) {
    return Logged(TCall::Fsync, Fails(TCall::Fsync) ? -1 : ::fsync(fd), fd);
}
// A syncfs is logged as it begins (named "begin") and as it returns: what it covers is what was
// written before it began, and what a failure of it may concern what was written before it
// returned. The batch makes one at a time.
int Syncfs(int fd) {
    Logged(TCall::Syncfs, 0, fd, -1, "begin");
    return Logged(TCall::Syncfs, Fails(TCall::Syncfs) ? -1 : ::syncfs(fd), fd);
}
int FstatFs(int fd, struct statfs* info) {
    return Logged(TCall::Fstatfs, Fails(TCall::Fstatfs) ? -1 : ::fstatfs(fd, info), fd);
}
int Linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    const int result = Fails(TCall::Linkat) ? -1 : ::linkat(fromFolder, from, toFolder, to, flags);
    return Logged(TCall::Linkat, result, FdOfProcPath(from), toFolder, to);
}
// The log names the new name; the old one is the hidden name a linkat or create gave before.
int RenameAt(int fromFolder, const char* from, int toFolder, const char* to) {
    Logged(TCall::Rename, 0, -1, fromFolder, from);
    const int result = Fails(TCall::Rename) ? -1 : ::renameat(fromFolder, from, toFolder, to);
    return Logged(TCall::Rename, result, -2, toFolder, to);
}
int UnlinkAt(int folder, const char* path, int flags) {
    return Logged(TCall::Unlink, Fails(TCall::Unlink) ? -1 : ::unlinkat(folder, path, flags), -1,
                  folder, path);
}
// A close that fails has still closed the descriptor, as on Linux. Its place in the log is
// taken before the descriptor is given back, so that no open that gets its number again comes
// before it.
int Close(int fd) {
    const std::size_t at = Reserve();
    const bool fails = Fails(TCall::Close);
    const int error = errno;
    const int closed = ::close(fd);
    const int result = fails ? -1 : closed;
    const int answer = fails ? error : errno;
    Fill(at, TCall::Close, result < 0 ? answer : 0, fd, -1, nullptr);
    errno = answer;
    return result;
}

constexpr TFileCalls kFaultyCalls{
    .openat = OpenAt,
    .write = Write,
    .pwrite = Pwrite,
    .fallocate = Fallocate,
    .ftruncate = Ftruncate,
    .fchmod = Fchmod,
    .syncFileRange = SyncFileRange,
    .fdatasync = Fdatasync,
    .fsync = Fsync,
    .syncfs = Syncfs,
    .fstatfs = FstatFs,
    .linkat = Linkat,
    .renameat = RenameAt,
    .unlinkat = UnlinkAt,
    .close = Close,
};

// Holds no data of its own; its methods work on `kinds` and `failed`.
TFaultPlan plan;

bool Hidden(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return name[slash == std::string::npos ? 0 : slash + 1] == '.';
}

}  // namespace

const char* NameOf(TCall call) {
    static const char* const names[kCallKinds] = {
        "create unnamed", "create named", "open folder", "hold old",        "write",     "pwrite",
        "fallocate",      "ftruncate",    "fchmod",      "sync_file_range", "fdatasync", "fsync",
        "syncfs",         "fstatfs",      "linkat",      "rename",          "unlink",    "close"};
    return names[static_cast<std::size_t>(call)];
}

void TFaultPlan::Reset() {
    for (TKindState& state : kinds) {
        state.failEvery = false;
        state.failNth = 0;
        state.count = 0;
        state.error = 0;
        state.stallMicroseconds = 0;
        state.offThreadOnly = false;
    }
    failed = 0;
    const std::size_t used = std::min(logNext.load(), kLogSlots);
    for (std::size_t i = 0; i < used; ++i)
        logSlots[i].written.store(false);
    logNext = 0;
}

void TFaultPlan::FailNth(TCall call, std::uint64_t nth, int error) {
    TKindState& state = StateOf(call);
    // Stored before the trigger, so that a call in another thread that sees the trigger finds its
    // errno. A kind has one errno, shared by both ways of failing.
    state.error = error;
    // Relative to the calls already made: after 4 writes, an `nth` of 2 stores 6. A second plan
    // for the same kind replaces the first.
    state.failNth = state.count.load() + nth;
}

void TFaultPlan::FailEvery(TCall call, int error) {
    TKindState& state = StateOf(call);
    state.error = error;
    state.failEvery = true;
}

void TFaultPlan::FailEveryOffThisThread(TCall call, int error) {
    planThread = std::this_thread::get_id();
    TKindState& state = StateOf(call);
    state.offThreadOnly = true;
    FailEvery(call, error);
}

void TFaultPlan::Stall(TCall call, std::chrono::microseconds pause) {
    StateOf(call).stallMicroseconds = pause.count();
}

std::uint64_t TFaultPlan::Count(TCall call) const {
    // A syncfs is logged but counted once.
    return StateOf(call).count.load();
}

std::uint64_t TFaultPlan::Failed() const {
    return failed.load();
}

TFaultPlan& Faults() {
    return plan;
}

const TFileCalls& FaultyCalls() {
    return kFaultyCalls;
}

bool LogOverflowed() {
    return logNext.load() > kLogSlots;
}

std::vector<TLoggedCall> LoggedCalls() {
    std::vector<TLoggedCall> calls;
    const std::size_t used = std::min(logNext.load(), kLogSlots);
    for (std::size_t i = 0; i < used; ++i) {
        const TLogSlot& slot = logSlots[i];
        if (!slot.written.load(std::memory_order_acquire))
            continue;
        calls.push_back({slot.call, slot.error, slot.fd, slot.folder, slot.name});
    }
    return calls;
}

std::string Timeline(const std::vector<TLoggedCall>& calls) {
    std::string lines;
    for (std::size_t at = 0; at < calls.size(); ++at) {
        const TLoggedCall& c = calls[at];
        char line[200];
        std::snprintf(line, sizeof line, "%4zu %-15s fd %3d %s%s%s\n", at, NameOf(c.call), c.fd,
                      c.name.c_str(), c.error ? " -> " : "", c.error ? std::strerror(c.error) : "");
        lines += line;
    }
    return lines;
}

std::string OrderFault(const std::vector<TLoggedCall>& calls, bool succeeded) {
    // A file is an open of an unnamed or named target, by the position of its open in the log;
    // a descriptor names the file it was last opened as.
    struct TFile {
        std::size_t firstWrite = 0;
        std::size_t lastWrite = 0;
        bool written = false;
        // The position after which a successful fdatasync of its own came last.
        bool ownSyncAfterLastWrite = false;
        bool ownSyncFailed = false;
        std::string label;
    };
    std::map<std::size_t, TFile> files;
    std::map<int, std::size_t> fileOfFd;
    std::map<std::string, std::size_t> fileOfHiddenName;
    std::string pendingRenameFrom;
    // Where syncfs calls began and ended, and whether they failed.
    struct TSyncfs {
        std::size_t begun;
        std::size_t ended;
        bool failed;
    };
    std::vector<TSyncfs> syncfsCalls;
    std::size_t openBegin = 0;
    std::size_t lastName = 0;
    bool anyName = false;
    bool folderSyncFailed = false;
    std::size_t lastFolderSync = 0;
    bool folderSynced = false;
    std::set<int> folders;

    // A syncfs covers the file where it succeeded, began after the file's last write and ended
    // before its name, and no syncfs that failed ended between the file's first write and its
    // end: that one may have reported, and used up, a failure of the file's data.
    const auto coveredBySyncfs = [&](const TFile& file, std::size_t at) {
        bool failedSinceFirstWrite = false;
        for (const TSyncfs& s : syncfsCalls) {
            if (s.ended > at)
                break;
            // In the order they ended: every failure seen ended before this one.
            if (s.failed && s.ended > file.firstWrite)
                failedSinceFirstWrite = true;
            if (!s.failed && s.begun > file.lastWrite && !failedSinceFirstWrite)
                return true;
        }
        return false;
    };
    const auto named = [&](std::size_t id, std::size_t at, const std::string& name) -> std::string {
        TFile& file = files[id];
        if (file.ownSyncFailed)
            return name + " named after its own fdatasync failed";
        if (file.written && !file.ownSyncAfterLastWrite && !coveredBySyncfs(file, at))
            return name + " named before a sync covered its data";
        lastName = at;
        anyName = true;
        return "";
    };

    for (std::size_t at = 0; at < calls.size(); ++at) {
        const TLoggedCall& c = calls[at];
        switch (c.call) {
            case TCall::OpenFolder:
                if (c.error == 0)
                    folders.insert(c.fd);
                break;
            case TCall::CreateUnnamed:
            case TCall::CreateNamed:
                if (c.error == 0) {
                    fileOfFd[c.fd] = at;
                    files[at].label = c.name;
                    if (c.call == TCall::CreateNamed)
                        fileOfHiddenName[c.name] = at;
                }
                break;
            case TCall::Write:
            case TCall::Pwrite:
            case TCall::Fallocate:
            case TCall::Ftruncate:
                if (fileOfFd.count(c.fd)) {
                    TFile& file = files[fileOfFd[c.fd]];
                    if (!file.written)
                        file.firstWrite = at;
                    file.written = true;
                    file.lastWrite = at;
                    file.ownSyncAfterLastWrite = false;
                }
                break;
            case TCall::Fdatasync:
                if (fileOfFd.count(c.fd)) {
                    TFile& file = files[fileOfFd[c.fd]];
                    if (c.error == 0)
                        file.ownSyncAfterLastWrite = true;
                    else
                        file.ownSyncFailed = true;
                }
                break;
            case TCall::Fsync:
                if (folders.count(c.fd)) {
                    folderSyncFailed = folderSyncFailed || c.error != 0;
                    if (c.error == 0) {
                        folderSynced = true;
                        lastFolderSync = at;
                    }
                }
                break;
            case TCall::Syncfs:
                if (c.name == "begin") {
                    openBegin = at;
                } else {
                    syncfsCalls.push_back({openBegin, at, c.error != 0});
                }
                break;
            case TCall::Linkat:
                if (c.error == 0 && fileOfFd.count(c.fd)) {
                    const std::size_t id = fileOfFd[c.fd];
                    if (Hidden(c.name)) {
                        fileOfHiddenName[c.name] = id;
                    } else if (std::string fault = named(id, at, c.name); !fault.empty()) {
                        return fault;
                    }
                }
                break;
            case TCall::Rename:
                if (c.fd == -1) {
                    pendingRenameFrom = c.name;
                } else if (c.error == 0 && fileOfHiddenName.count(pendingRenameFrom)) {
                    if (std::string fault = named(fileOfHiddenName[pendingRenameFrom], at, c.name);
                        !fault.empty())
                        return fault;
                }
                break;
            case TCall::Close:
                fileOfFd.erase(c.fd);
                break;
            default:
                break;
        }
    }
    if (!succeeded)
        return "";
    if (folderSyncFailed)
        return "exit 0 after a failed fsync of the folder";
    for (const TSyncfs& s : syncfsCalls)
        if (s.failed && anyName && s.ended > lastName)
            return "exit 0 after a syncfs after the last name failed";
    if (anyName && (!folderSynced || lastFolderSync < lastName))
        return "exit 0 without an fsync of the folder after the last name";
    return "";
}

}  // namespace tessaro::test
