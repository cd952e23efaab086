#include "Durability.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/utsname.h>
#include <sys/vfs.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "Exception.h"

namespace tessaro {
namespace {

// Ticks once as a sync of a file system begins and once as it ends: a target that read the clock
// at or before a sync's begin was complete before that sync started, and one that read it
// before a sync's end may have been written back by it.
std::atomic<std::uint64_t> groupSyncClock{0};
std::atomic<std::int64_t> awaitingGroupSync{0};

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

std::uint64_t GroupSyncClock() noexcept {
    return groupSyncClock.load();
}

void CountAwaitingGroupSync(int change) noexcept {
    awaitingGroupSync.fetch_add(change);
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
    if (folder_ >= 0)
        calls_.close(folder_);
}

TTargetPolicy TBatchDurability::PolicyFor(TTargetPolicy policy) const {
    policy.calls = &calls_;
    policy.syncedTogether = together_;
    return policy;
}

// One syncfs() of the folder's file system; false where it reports a failure, which then
// concerns every target written back while it ran.
bool TBatchDurability::SyncFileSystem() {
    const std::uint64_t begun = groupSyncClock.fetch_add(1);
    const bool synced = !SyncFailed(calls_.syncfs(folder_));
    const std::uint64_t ended = groupSyncClock.fetch_add(1);
    if (synced)
        coveredBefore_ = std::max(coveredBefore_, begun + 1);
    else
        untrustedBefore_ = ended + 1;
    return synced;
}

void TBatchDurability::MakeDurable(TTargetFile& target) {
    if (target.Durable())
        return;
    if (!target.completedAt_)
        target.Complete();
    if (!together_ || !target.completedAt_ || target.Durable()) {
        target.Sync();
        return;
    }
    const std::uint64_t completedAt = *target.completedAt_;
    if (completedAt >= untrustedBefore_ && completedAt >= coveredBefore_ &&
        awaitingGroupSync.load() > 1)
        SyncFileSystem();
    if (completedAt < untrustedBefore_ || completedAt >= coveredBefore_) {
        target.Sync();
        return;
    }
    target.progress_.synced = true;
    target.StopAwaitingGroupSync();
}

// The confirming syncfs goes first: it commits the journal with the names in it, and the
// folder's fsync after it finds nothing left to write.
void TBatchDurability::MakeNamesDurable() {
    if (folder_ < 0)
        throw EWriteError();
    if (together_ && !SyncFileSystem())
        throw EWriteError();
    if (SyncFailed(calls_.fsync(folder_)))
        throw EWriteError();
}

}  // namespace tessaro
