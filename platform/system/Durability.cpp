#include "Durability.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/utsname.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "Exception.h"

namespace tessaro {
namespace {

bool SyncFailed(int result) {
    return result != 0 && errno != EINVAL && errno != ENOSYS;
}

}  // namespace

bool KernelReportsSyncfsFailures(const char* release) noexcept {
    char* end = nullptr;
    const long major = std::strtol(release, &end, 10);
    if (end == release || *end != '.')
        return false;
    const char* minorText = end + 1;
    const long minor = std::strtol(minorText, &end, 10);
    if (end == minorText)
        return false;
    return major > 5 || (major == 5 && minor >= 8);
}

bool SyncfsReportsFailuresOf(long fileSystemType) noexcept {
    switch (fileSystemType) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            break;
        default:
            return false;
    }
    static const bool kernelReports = [] {
        utsname system{};
        return ::uname(&system) == 0 && KernelReportsSyncfsFailures(system.release);
    }();
    return kernelReports;
}

TBatchDurability::TBatchDurability(const std::filesystem::path& folder, const TFileCalls& calls,
                                   bool (*syncfsReports)(long))
    : calls_(calls) {
    folder_ =
        calls_.open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    struct statfs system {};
    together_ = folder_ >= 0 && syncfsReports && ::fstatfs(folder_, &system) == 0 &&
                syncfsReports(static_cast<long>(system.f_type));
}

TBatchDurability::~TBatchDurability() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        syncerWake_.notify_one();
    }
    if (syncer_.joinable())
        syncer_.join();
    if (folder_ >= 0)
        calls_.close(folder_);
}

TTargetPolicy TBatchDurability::PolicyFor(TTargetPolicy policy) {
    policy.calls = &calls_;
    policy.syncedBy = together_ ? this : nullptr;
    return policy;
}

void TBatchDurability::Completed(TTargetFile& target) {
    std::lock_guard lock(mutex_);
    target.completedAt_ = clock_;
    if (!target.awaitingGroupSync_) {
        target.awaitingGroupSync_ = true;
        ++awaiting_;
    }
    ++uncovered_;
}

void TBatchDurability::StopsAwaiting(TTargetFile& target) noexcept {
    std::lock_guard lock(mutex_);
    ForgetAwaiting(target);
}

void TBatchDurability::ForgetAwaiting(TTargetFile& target) noexcept {
    if (std::exchange(target.awaitingGroupSync_, false))
        --awaiting_;
}

bool TBatchDurability::SyncFileSystem(std::unique_lock<std::mutex>& lock) {
    inFlight_ = true;
    const std::uint64_t begun = clock_++;
    uncovered_ = 0;
    lock.unlock();
    const bool synced = !SyncFailed(calls_.syncfs(folder_));
    lock.lock();
    const std::uint64_t ended = clock_++;
    inFlight_ = false;
    if (synced)
        coveredBefore_ = std::max(coveredBefore_, begun + 1);
    else
        untrustedBefore_ = ended + 1;
    syncEnded_.notify_all();
    return synced;
}

void TBatchDurability::SyncWhenAsked() {
    std::unique_lock lock(mutex_);
    for (;;) {
        syncerWake_.wait(lock, [this] { return stop_ || asked_; });
        if (stop_)
            return;
        asked_ = false;
        SyncFileSystem(lock);
    }
}

void TBatchDurability::SyncAhead() {
    if (inFlight_ || asked_ || uncovered_ < 2 || noThread_)
        return;
    if (!syncer_.joinable()) {
        try {
            syncer_ = std::thread([this] { SyncWhenAsked(); });
        } catch (...) {
            // No thread to be had: the naming thread syncs, as it does where nothing waits.
            noThread_ = true;
            return;
        }
    }
    asked_ = true;
    syncerWake_.notify_one();
}

// A target completed while no sync covered it yet: one under way (or asked for) may, the last
// one did, a failed one did not, or none will unless it is begun; where nothing else waits
// for it, the target's own fdatasync is as cheap.
TBatchDurability::TWay TBatchDurability::WayFor(const TTargetFile& target,
                                                std::unique_lock<std::mutex>& lock) {
    for (;;) {
        const std::uint64_t completedAt = *target.completedAt_;
        if (completedAt < untrustedBefore_)
            return TWay::OwnSync;
        if (completedAt < coveredBefore_)
            return TWay::Covered;
        if (inFlight_ || asked_) {
            syncEnded_.wait(lock);
            continue;
        }
        if (awaiting_ <= 1)
            return TWay::OwnSync;
        SyncFileSystem(lock);
    }
}

void TBatchDurability::MakeDurable(TTargetFile& target) {
    if (target.Durable())
        return;
    if (!target.completedAt_)
        target.Complete();
    if (!target.awaitingGroupSync_) {
        target.Sync();
        return;
    }
    std::unique_lock lock(mutex_);
    const TWay way = WayFor(target, lock);
    if (way == TWay::Covered) {
        target.progress_.synced = true;
        ForgetAwaiting(target);
        SyncAhead();
        return;
    }
    lock.unlock();
    target.Sync();
}

// The confirming syncfs goes first: it commits the journal with the names in it, and the
// folder's fsync after it finds nothing left to write.
void TBatchDurability::MakeNamesDurable() {
    if (folder_ < 0)
        throw EWriteError();
    if (together_) {
        std::unique_lock lock(mutex_);
        // No syncfs() under way or asked for: the last one begins after every name.
        syncEnded_.wait(lock, [this] { return !inFlight_ && !asked_; });
        if (!SyncFileSystem(lock))
            throw EWriteError();
    }
    if (SyncFailed(calls_.fsync(folder_)))
        throw EWriteError();
}

}  // namespace tessaro
