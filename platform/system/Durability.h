#pragma once

// How the targets of one batch become durable before they take their names, and their names
// after the last one: the one place that knows which file systems one sync of their own covers
// every file of (syncfs) and reports every failed write through, and which need a sync of each
// file (fdatasync).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "FileCalls.h"
#include "SyncTicket.h"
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
// reports through syncfs(), finished targets wait unsynced, and the first of them whose turn
// comes takes one syncfs() for itself and every target finished before it began: one journal
// commit and one cache flush for all of them instead of one each. While the targets it covered
// take their names, the next syncfs() already runs, on a thread of its own, for the targets
// finished meanwhile; so naming and syncing overlap, and each sync covers what finished during
// the one before. A target that waits alone takes its own fdatasync instead, which costs no
// more and, unlike a syncfs, writes back no other program's data.
//
// Linux reports a failed write-back through syncfs() once for each descriptor it is called on,
// and through fdatasync() once for each open file. So a syncfs() that fails may have used up the
// failure of any target written since its ticket was taken (TSyncTicket, before the target's
// first byte), also of one whose last byte came after that syncfs() began: every such target
// takes its own fdatasync, which still reports its own failure. Only an answer of 0 counts as a
// sync: the first syncfs() that answers anything else (EIO, ENOSPC, but also ENOSYS, EINVAL or
// EBADF under a sandbox) ends the group syncs of the batch, and from then on every target takes
// its own fdatasync as it is completed. Elsewhere every target syncs itself so from the start,
// on the thread that wrote it.
class TBatchDurability {
  public:
    // Opens the folder before any target of the batch exists, so that a syncfs() through it
    // reports every failed write of the batch's data, and every name of the batch is made in it
    // wherever it is moved meanwhile. A folder that cannot be opened fails the batch at its end
    // (MakeNamesDurable): its entries could not be made durable.
    explicit TBatchDurability(const std::filesystem::path& folder,
                              const TFileCalls& calls = SystemFileCalls(),
                              bool (*syncfsReports)(long) = SyncfsReportsFailuresOf);
    // Waits for a syncfs() under way. Every target made with PolicyFor is gone before.
    ~TBatchDurability();
    TBatchDurability(const TBatchDurability&) = delete;
    TBatchDurability& operator=(const TBatchDurability&) = delete;

    // The policy the batch's targets are made with: `policy` with this batch's calls and its
    // folder, and its syncs left to MakeDurable where one syncfs() covers them.
    TTargetPolicy PolicyFor(TTargetPolicy policy);

    // A place in the sync clock, for a target about to be made: taken before its first byte.
    TSyncTicket Ticket() noexcept;

    // Makes a complete target durable, for its name to follow: at once where it is already,
    // else by one syncfs() of its file system (covering every target finished before it began)
    // or its own fdatasync. Called by one thread at a time, the one that names the targets.
    // EWriteError where the disk reports a failure of the target's data, or cannot sync it.
    static void MakeDurable(TTargetFile& target);

    // The old file a target replaced, held by `oldFile`, a descriptor that keeps it from going
    // with its name: let go on a thread of the batch's own, beside the conversions, so that its
    // eviction and the discard of its blocks (which a file system with online discard does as
    // the last reference goes) stay off the naming thread. Where as many wait as the batch
    // holds, or no thread can be had, the caller lets it go itself. Every old file is gone
    // before MakeNamesDurable returns.
    // -1: a replacement whose old file went with its name (not held). A batch holds no old file
    // before its second replacement (HoldsOldFiles), so that one that replaces a single file
    // starts no thread for it.
    void LetGo(int oldFile) noexcept;
    bool HoldsOldFiles() const noexcept { return replaced_.load(std::memory_order_relaxed); }
    // Returns once every old file handed to LetGo is gone: before the end, and where a target
    // finds no space, which they may hold (the target's call is then made once more). True
    // where the batch let any go.
    bool WaitForOldFilesGone() noexcept;

    // After the last name: where the file system reports through syncfs(), its state confirmed
    // by one more, so that a file system that went away under the batch (its folder's fsync may
    // still answer 0) is not taken for a success; then the folder's entries durable by its
    // fsync. EWriteError on any failure, also where the folder could not be opened.
    void MakeNamesDurable();

  private:
    friend class TSyncTicket;

    // A ticket's target was completed (on any thread): true where it waits for a group sync.
    bool Completed(TSyncTicket& ticket);
    bool Covers(const TSyncTicket& ticket);
    void Returned(TSyncTicket& ticket) noexcept;

    // Under the lock, which it leaves while syncfs() runs: one syncfs() through the folder;
    // false where it answers anything but 0, which ends the group syncs.
    bool SyncFileSystem(std::unique_lock<std::mutex>& lock);
    // Under the lock: where as many targets wait uncovered as the last sync covered, the
    // thread of its own begins the next one; so it wakes once a group.
    void SyncAhead();
    void SyncWhenAsked();
    void LetGoWhenAsked();

    const TFileCalls& calls_;
    int folder_ = -1;
    // Targets wait for syncfs() (the file system reports through it, and none has failed).
    bool together_ = false;

    std::mutex mutex_;
    // Ticks once as a syncfs() begins and once as it ends, under the lock; read without it by a
    // ticket taken. A target that read it at or before a sync's begin was complete before that
    // sync started, and one that read it before a sync's end may have been written back by it.
    std::atomic<std::uint64_t> clock_{0};
    // Targets completed before this clock reading are durable through a syncfs() that did not
    // fail; those whose ticket was taken before `untrustedBefore_` were under way while one
    // failed, and take an fdatasync of their own instead.
    std::uint64_t coveredBefore_ = 0;
    std::uint64_t untrustedBefore_ = 0;
    // Targets complete and not yet durable, those of them completed since the last syncfs()
    // began (which it does not cover), and how many the last one began for.
    std::size_t awaiting_ = 0;
    std::size_t uncovered_ = 0;
    std::size_t lastGroup_ = 0;
    // The naming thread waited for a sync, or made one itself, since the last one began.
    bool namerWaited_ = false;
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

    // The old files waiting to be let go, at most kHeldOldFiles (one descriptor each), and how
    // many the threads of their own are letting go right now.
    std::mutex oldMutex_;
    std::vector<int> oldFiles_;
    std::size_t closing_ = 0;
    // Callers of WaitForOldFilesGone waiting now: the threads let every old file go at once.
    std::size_t awaitingOldFiles_ = 0;
    bool stopLettingGo_ = false;
    bool noReleaser_ = false;
    bool anyLetGo_ = false;
    std::atomic<bool> replaced_{false};
    std::condition_variable oldWake_;
    std::condition_variable oldGone_;
    std::vector<std::thread> releasers_;
};

}  // namespace tessaro
