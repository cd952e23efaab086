/*
 * Each wrapper in the table first asks Fails(), which numbers the call within its kind and
 * compares that number with the plan; only a call that is let through reaches the system. The
 * plan's methods and the wrappers meet in the atomics of `kinds`, indexed by TCall. A failed call
 * other than a close therefore has no effect on the file system.
 */
#include "FaultyCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace tessaro::test {
namespace {

struct TKindState {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> failNth{0};
    std::atomic<int> error{0};
    std::atomic<bool> failEvery{false};
};

std::array<TKindState, kCallKinds> kinds;
std::atomic<std::uint64_t> failed{0};

TKindState& StateOf(TCall call) {
    return kinds[static_cast<std::size_t>(call)];
}

// Counts the call and tells whether it is to fail; errno is set where it is.
bool Fails(TCall call) {
    TKindState& state = StateOf(call);
    // The atomic increment gives parallel calls of one kind different numbers, so a planned number
    // is met by one of them alone.
    const std::uint64_t number = state.count.fetch_add(1) + 1;
    // Numbers start at 1, so a failNth of 0 matches no call.
    if (!state.failEvery.load() && state.failNth.load() != number)
        return false;
    failed.fetch_add(1);
    errno = state.error.load();
    return true;
}

TCall KindOfOpen(int flags) {
    // On Linux O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared, and before
    // the folder test; otherwise a plain folder open and an unnamed file would be confused.
    if ((flags & O_TMPFILE) == O_TMPFILE)
        return TCall::CreateUnnamed;
    if (flags & O_DIRECTORY)
        return TCall::OpenFolder;
    return TCall::CreateNamed;
}

int Open(const char* path, int flags, mode_t mode) {
    return Fails(KindOfOpen(flags)) ? -1 : ::open(path, flags, mode);
}
ssize_t Write(int fd, const void* bytes, std::size_t count) {
    return Fails(TCall::Write) ? -1 : ::write(fd, bytes, count);
}
ssize_t Pwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
    return Fails(TCall::Pwrite) ? -1 : ::pwrite(fd, bytes, count, offset);
}
int Fallocate(int fd, int mode, off_t offset, off_t length) {
    return Fails(TCall::Fallocate) ? -1 : ::fallocate(fd, mode, offset, length);
}
int Ftruncate(int fd, off_t length) {
    return Fails(TCall::Ftruncate) ? -1 : ::ftruncate(fd, length);
}
int Fdatasync(int fd) {
    return Fails(TCall::Fdatasync) ? -1 : ::fdatasync(fd);
}
int Fsync(int fd) {
    return Fails(TCall::Fsync) ? -1 : ::fsync(fd);
}
int Syncfs(int fd) {
    return Fails(TCall::Syncfs) ? -1 : ::syncfs(fd);
}
int Linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return Fails(TCall::Linkat) ? -1 : ::linkat(fromFolder, from, toFolder, to, flags);
}
int Rename(const char* from, const char* to) {
    return Fails(TCall::Rename) ? -1 : std::rename(from, to);
}
// A close that fails has still closed the descriptor, as on Linux.
int Close(int fd) {
    const bool fails = Fails(TCall::Close);
    // Saved at once, since the real close below may overwrite the planned errno.
    const int error = errno;
    const int closed = ::close(fd);
    if (!fails)
        return closed;
    errno = error;
    return -1;
}

constexpr TFileCalls kFaultyCalls{
    .open = Open,
    .write = Write,
    .pwrite = Pwrite,
    .fallocate = Fallocate,
    .ftruncate = Ftruncate,
    .fdatasync = Fdatasync,
    .fsync = Fsync,
    .syncfs = Syncfs,
    .linkat = Linkat,
    .rename = Rename,
    .close = Close,
};

// Holds no data of its own; its methods work on `kinds` and `failed`.
TFaultPlan plan;

}  // namespace

const char* NameOf(TCall call) {
    // Indexed by the enumerator's value, so the order must stay that of TCall.
    static const char* const names[kCallKinds] = {
        "create unnamed", "create named", "open folder", "write", "pwrite",
        "fallocate",      "ftruncate",    "fdatasync",   "fsync", "syncfs",
        "linkat",         "rename",       "close"};
    return names[static_cast<std::size_t>(call)];
}

void TFaultPlan::Reset() {
    for (TKindState& state : kinds) {
        state.failEvery = false;
        state.failNth = 0;
        state.count = 0;
        state.error = 0;
    }
    failed = 0;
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

std::uint64_t TFaultPlan::Count(TCall call) const {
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

}  // namespace tessaro::test
