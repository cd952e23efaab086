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

// Old files held at once to be let go off the naming thread: enough that the thread of their
// own always has the next one, few enough that their descriptors never crowd the conversions'.
constexpr std::size_t kHeldOldFiles = 16;
// Threads that let them go: a file system that discards a freed file's blocks at once (ext4
// mounted with discard) waits for the disk about 0.1 ms a file, and such waits overlap.
constexpr std::size_t kReleasers = 4;
// A thread is woken when this many wait, not for each: waking a thread costs the naming thread
// about as much as naming a small file.
constexpr std::size_t kOldFilesPerWake = kHeldOldFiles / 2;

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

TSyncTicket::TSyncTicket(TSyncTicket&& other) noexcept
    : batch_(std::exchange(other.batch_, nullptr)),
      issuedAt_(other.issuedAt_),
      completedAt_(other.completedAt_),
      awaiting_(std::exchange(other.awaiting_, false)) {}

TSyncTicket& TSyncTicket::operator=(TSyncTicket&& other) noexcept {
    if (this != &other) {
        Return();
        batch_ = std::exchange(other.batch_, nullptr);
        issuedAt_ = other.issuedAt_;
        completedAt_ = other.completedAt_;
        awaiting_ = std::exchange(other.awaiting_, false);
    }
    return *this;
}

bool TSyncTicket::Completed() {
    return batch_ && batch_->Completed(*this);
}

bool TSyncTicket::Covered() {
    return awaiting_ && batch_->Covers(*this);
}

void TSyncTicket::Return() noexcept {
    if (awaiting_)
        batch_->Returned(*this);
}

TBatchDurability::TBatchDurability(const std::filesystem::path& folder, const TFileCalls& calls,
                                   bool (*syncfsReports)(long))
    : calls_(calls) {
    folder_ = calls_.openat(AT_FDCWD, folder.empty() ? "." : folder.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    struct statfs system {};
    together_ = folder_ >= 0 && syncfsReports && calls_.fstatfs(folder_, &system) == 0 &&
                syncfsReports(static_cast<long>(system.f_type));
}

TBatchDurability::~TBatchDurability() {
    WaitForOldFilesGone();
    {
        std::lock_guard lock(oldMutex_);
        stopLettingGo_ = true;
        oldWake_.notify_all();
    }
    for (std::thread& releaser : releasers_)
        releaser.join();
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
    policy.syncedBy = this;
    policy.folder = folder_;
    return policy;
}

// Read before the target's first byte: any syncfs() that ends after this reading may have
// written the target back, and one that began before it did not.
TSyncTicket TBatchDurability::Ticket() noexcept {
    return TSyncTicket(*this, clock_.load());
}

bool TBatchDurability::Completed(TSyncTicket& ticket) {
    std::lock_guard lock(mutex_);
    if (!together_)
        return false;
    ticket.completedAt_ = clock_.load();
    if (!std::exchange(ticket.awaiting_, true))
        ++awaiting_;
    ++uncovered_;
    return true;
}

void TBatchDurability::Returned(TSyncTicket& ticket) noexcept {
    std::lock_guard lock(mutex_);
    if (std::exchange(ticket.awaiting_, false))
        --awaiting_;
}

bool TBatchDurability::SyncFileSystem(std::unique_lock<std::mutex>& lock) {
    inFlight_ = true;
    const std::uint64_t begun = clock_.fetch_add(1);
    lastGroup_ = std::exchange(uncovered_, 0);
    namerWaited_ = false;
    lock.unlock();
    const bool synced = calls_.syncfs(folder_) == 0;
    lock.lock();
    const std::uint64_t ended = clock_.fetch_add(1);
    inFlight_ = false;
    if (synced) {
        coveredBefore_ = std::max(coveredBefore_, begun + 1);
    } else {
        // The failure may have been any file's written back meanwhile, and whatever it was,
        // this file system's syncfs() is not to be taken for the targets' syncs any more.
        untrustedBefore_ = ended + 1;
        together_ = false;
    }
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

// The next sync begins once as many targets wait for it as the last one covered: where names are
// what the batch waits for, fewer and larger syncs leave the naming thread more of the disk.
// Where the naming thread had to wait for a sync since the last one began, the syncs are what
// it waits for, and the next one begins at half that many, to be over sooner.
void TBatchDurability::SyncAhead() {
    const std::size_t group = namerWaited_ ? lastGroup_ / 2 : lastGroup_;
    if (inFlight_ || asked_ || !together_ || noThread_ ||
        uncovered_ < std::max<std::size_t>(2, group))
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

// A target completed while no sync covered it yet: the last successful one did (and no failure
// since its ticket was taken can have been its own), one under way (or asked for) may, a failed
// one did not, or none will unless it is begun; where nothing else waits for it, the target's
// own fdatasync is as cheap.
bool TBatchDurability::Covers(const TSyncTicket& ticket) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (ticket.issuedAt_ < untrustedBefore_)
            return false;
        if (ticket.completedAt_ < coveredBefore_) {
            SyncAhead();
            return true;
        }
        if (inFlight_ || asked_) {
            namerWaited_ = true;
            syncEnded_.wait(lock);
            continue;
        }
        if (!together_ || awaiting_ <= 1)
            return false;
        SyncFileSystem(lock);
        namerWaited_ = true;
    }
}

void TBatchDurability::MakeDurable(TTargetFile& target) {
    target.MakeDurable();
}

void TBatchDurability::LetGo(int oldFile) noexcept {
    replaced_.store(true, std::memory_order_relaxed);
    if (oldFile < 0)
        return;
    {
        std::lock_guard lock(oldMutex_);
        // One more thread where every one is busy, up to kReleasers.
        if (!noReleaser_ && releasers_.size() < kReleasers &&
            oldFiles_.size() + closing_ >= releasers_.size()) {
            try {
                oldFiles_.reserve(kHeldOldFiles);
                releasers_.reserve(kReleasers);
                releasers_.emplace_back([this] { LetGoWhenAsked(); });
            } catch (...) {
                // With fewer threads, or none, the old files go more slowly, never wrongly.
                noReleaser_ = releasers_.empty();
            }
        }
        anyLetGo_ = true;
        if (!noReleaser_ && oldFiles_.size() < kHeldOldFiles) {
            oldFiles_.push_back(oldFile);
            if (oldFiles_.size() >= kOldFilesPerWake || awaitingOldFiles_ > 0)
                oldWake_.notify_one();
            return;
        }
    }
    // The namer lets it go beside the others, rather than wait for them.
    calls_.close(oldFile);
}

void TBatchDurability::LetGoWhenAsked() {
    std::unique_lock lock(oldMutex_);
    for (;;) {
        oldWake_.wait(lock, [this] {
            return stopLettingGo_ || oldFiles_.size() >= kOldFilesPerWake ||
                   (awaitingOldFiles_ > 0 && !oldFiles_.empty());
        });
        if (oldFiles_.empty())
            return;
        // Woken, it lets go of all that wait, those handed over meanwhile among them.
        while (!oldFiles_.empty()) {
            const int oldFile = oldFiles_.back();
            oldFiles_.pop_back();
            ++closing_;
            lock.unlock();
            // The old file's name is gone already; whatever close answers, nothing is left of it.
            calls_.close(oldFile);
            lock.lock();
            --closing_;
            oldGone_.notify_all();
        }
    }
}

bool TBatchDurability::WaitForOldFilesGone() noexcept {
    std::unique_lock lock(oldMutex_);
    // The few that wait for a wake of their own go now.
    ++awaitingOldFiles_;
    oldWake_.notify_all();
    oldGone_.wait(lock, [this] { return oldFiles_.empty() && closing_ == 0; });
    --awaitingOldFiles_;
    // A file let go a moment ago may have freed its space only after the call that found none
    // began: any old file let go makes the call worth once more.
    return anyLetGo_;
}

// The confirming syncfs goes first: it commits the journal with the names in it, and the
// folder's fsync after it finds nothing left to write. Where an earlier syncfs() failed, none
// confirms anything: every target took its own fdatasync, and the folder's fsync is the end.
void TBatchDurability::MakeNamesDurable() {
    // The old files' blocks are free before the batch ends, and their frees are in the last
    // journal commit.
    WaitForOldFilesGone();
    if (folder_ < 0)
        throw EWriteError();
    {
        std::unique_lock lock(mutex_);
        // No syncfs() under way or asked for: the last one begins after every name.
        syncEnded_.wait(lock, [this] { return !inFlight_ && !asked_; });
        if (together_ && !SyncFileSystem(lock))
            throw EWriteError();
    }
    if (calls_.fsync(folder_) != 0)
        throw EWriteError();
}

}  // namespace tessaro
