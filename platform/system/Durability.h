#pragma once

// How the targets of one batch become durable before they take their names, and their names
// after the last one: the one place that knows which file systems one sync of their own covers
// every file of (syncfs) and reports every failed write through, and which need a sync of each
// file (fdatasync).

#include <cstdint>
#include <filesystem>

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

// The clock of the syncs of file systems this process has begun: a target reads it as its last
// byte is written (TTargetFile::Complete), and a sync begun later covers it.
std::uint64_t GroupSyncClock() noexcept;

// Counts the targets of this process that are complete and wait for a group sync (TTargetFile
// keeps the count): one that waits alone takes its own fdatasync instead, which costs no more
// and, unlike a syncfs, writes back no other program's data on the same file system.
void CountAwaitingGroupSync(int change) noexcept;

// The durability of one batch's targets, all in one folder. Where the folder's file system
// reports through syncfs(), finished targets wait unsynced (their policy's syncedTogether), and
// the first of them whose turn comes takes one syncfs() for itself and every target finished
// before it began: one journal commit and one cache flush for all of them instead of one each.
// Where that syncfs() fails, each target it was to cover takes its own fdatasync instead, which
// tells the failed target from the others (the failure may even be another program's). Elsewhere
// every target syncs itself as it is completed, on the thread that wrote it.
class TBatchDurability {
  public:
    // Opens the folder before any target of the batch exists, so that a syncfs() through it
    // reports every failed write of the batch's data. A folder that cannot be opened fails the
    // batch at its end (MakeNamesDurable): its entries could not be made durable.
    explicit TBatchDurability(const std::filesystem::path& folder,
                              const TFileCalls& calls = SystemFileCalls(),
                              bool (*syncfsReports)(long) = SyncfsReportsFailuresOf);
    ~TBatchDurability();
    TBatchDurability(const TBatchDurability&) = delete;
    TBatchDurability& operator=(const TBatchDurability&) = delete;

    // The policy the batch's targets are made with: `policy` with this batch's calls, and its
    // syncs left to MakeDurable where one syncfs() covers them.
    TTargetPolicy PolicyFor(TTargetPolicy policy) const;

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
    bool SyncFileSystem();

    const TFileCalls& calls_;
    int folder_ = -1;
    bool together_ = false;
    // Targets completed before this clock reading are durable through a syncfs() that did not
    // fail; those completed before `untrustedBefore_` were under way while one failed, and take
    // an fdatasync of their own instead.
    std::uint64_t coveredBefore_ = 0;
    std::uint64_t untrustedBefore_ = 0;
};

}  // namespace tessaro
