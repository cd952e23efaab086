#pragma once

// How the targets of one batch become durable before they take their names, and their names
// after the last one: the one place that knows which file systems one sync of their own covers
// every file of (syncfs) and reports every failed write through, and which need a sync of each
// file (fdatasync).

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

#include "FileCalls.h"
#include "TargetFile.h"

namespace tessaro {

// Whether one syncfs() of a file system of this statfs type makes every file written on it
// before the call durable and reports a failed write of any of them: ext2, ext3 and ext4, XFS,
// Btrfs and tmpfs, and only on Linux 5.8 or later (KernelReportsSyncfsFailures), before which
// syncfs() reported nothing. Never a FUSE file system, NFS or any other, whose syncfs may do
// nothing or report nothing.
bool SyncfsReportsFailuresOf(long fileSystemType) noexcept;

// Whether a kernel of this release ("6.1.0-18-amd64") reports failed writes through syncfs():
// 5.8 or later. False where the release cannot be read.
bool KernelReportsSyncfsFailures(const char* release) noexcept;

// The durability of one batch's targets, all in one folder. Where the folder's file system
// reports through syncfs(), finished targets wait unsynced (their policy's syncedBy), and the
// first of them whose turn comes takes one syncfs() for itself and every target finished before
// it began: one journal commit and one cache flush for all of them instead of one each. While the
// targets it covered take their names, the next syncfs() already runs, on a thread of its own,
// for the targets finished meanwhile; so naming and syncing overlap, and each sync covers what
// finished during the one before. A target that waits alone takes its own fdatasync instead,
// which costs no more and, unlike a syncfs, writes back no other program's data. Where a syncfs()
// fails, each target it was to cover takes its own fdatasync, which tells the failed target from
// the others (the failure may even be another program's). Elsewhere every target syncs itself
// as it is completed, on the thread that wrote it.
class TBatchDurability {
  public:
    // Opens the folder before any target of the batch exists, so that a syncfs() through it
    // reports every failed write of the batch's data. A folder that cannot be opened fails the
    // batch at its end (MakeNamesDurable): its entries could not be made durable.
    explicit TBatchDurability(const std::filesystem::path& folder,
                              const TFileCalls& calls = SystemFileCalls(),
                              bool (*syncfsReports)(long) = SyncfsReportsFailuresOf);
    // Waits for a syncfs() under way. Every target made with PolicyFor is gone before.
    ~TBatchDurability();
    TBatchDurability(const TBatchDurability&) = delete;
    TBatchDurability& operator=(const TBatchDurability&) = delete;

    // The policy the batch's targets are made with: `policy` with this batch's calls, and its
    // syncs left to MakeDurable where one syncfs() covers them.
    TTargetPolicy PolicyFor(TTargetPolicy policy);

    // Makes a complete target durable, for its name to follow: at once where it is already,
    // else by one syncfs() of its file system (covering every target finished before it began)
    // or its own fdatasync. Called by one thread at a time, the one that names the targets.
    // EWriteError where the disk reports a failure of the target's data.
    void MakeDurable(TTargetFile& target);

    // After the last name: the folder's entries durable, and where the file system reports
    // through syncfs(), its state confirmed by one more, so that a file system that went away
    // under the batch (its folder's fsync may still answer 0) is not taken for a success.
    // EWriteError on any failure, also where the folder could not be opened.
    void MakeNamesDurable();

  private:
    friend class TTargetFile;

    // A target of this batch was completed (on any thread) or stops waiting for a group sync.
    void Completed(TTargetFile& target);
    void StopsAwaiting(TTargetFile& target) noexcept;
    // Under the lock: the target no longer counts among those awaiting a group sync.
    void ForgetAwaiting(TTargetFile& target) noexcept;

    enum class TWay { Covered, OwnSync };
    // Under the lock: how the target becomes durable now; may begin a syncfs() itself.
    TWay WayFor(const TTargetFile& target, std::unique_lock<std::mutex>& lock);
    // Under the lock, which it leaves while syncfs() runs: one syncfs() through the folder;
    // false where it reports a failure, which then concerns every target written back meanwhile.
    bool SyncFileSystem(std::unique_lock<std::mutex>& lock);
    // Under the lock: where targets finished since the last syncfs() began wait, more than one,
    // the thread of its own begins the next one.
    void SyncAhead();
    void SyncWhenAsked();

    const TFileCalls& calls_;
    int folder_ = -1;
    bool together_ = false;

    std::mutex mutex_;
    // Ticks once as a syncfs() begins and once as it ends: a target that read it at or before
    // a sync's begin was complete before that sync started, and one that read it before a
    // sync's end may have been written back by it.
    std::uint64_t clock_ = 0;
    // Targets completed before this clock reading are durable through a syncfs() that did not
    // fail; those completed before `untrustedBefore_` were under way while one failed, and take
    // an fdatasync of their own instead.
    std::uint64_t coveredBefore_ = 0;
    std::uint64_t untrustedBefore_ = 0;
    // Targets complete and not yet durable, and those of them completed since the last syncfs()
    // began (which it does not cover).
    std::size_t awaiting_ = 0;
    std::size_t uncovered_ = 0;
    // A syncfs() runs (on the thread of its own or on the naming thread); the thread of its own
    // is asked for the next one; it is to end.
    bool inFlight_ = false;
    bool asked_ = false;
    bool stop_ = false;
    // Where the thread could not start, every syncfs() runs on the naming thread.
    bool noThread_ = false;
    std::condition_variable syncerWake_;
    std::condition_variable syncEnded_;
    std::thread syncer_;
};

}  // namespace tessaro
