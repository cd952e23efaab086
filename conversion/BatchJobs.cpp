#include "conversion/BatchJobs.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "platform/system/ProcessLimits.h"
#include "platform/system/Shortage.h"

namespace tessaro::conversion {
namespace {

constexpr std::uint64_t kDescriptorsPerWorker = 3;
// Left for the calling thread: the file it converts alone, the target folder the run holds
// open, the listing of a folder, a library's own file.
constexpr std::uint64_t kDescriptorsKeptFree = 4;
// A worker's heap arena (glibc reserves 64 MiB of address space for each thread's arena) and
// its rows, strips and file buffers.
constexpr std::uint64_t kWorkerHeapBytes = std::uint64_t{96} << 20;
// Finished targets a run may keep waiting beyond two per worker, one descriptor each, as far as
// RLIMIT_NOFILE allows (a desktop's soft limit of 1024 leaves room for most of them): small
// files finish in a fraction of a sync, and without room to wait in, the workers would idle
// while the sync of the files before them completes. The more may wait, the fewer syncs of the
// file system a batch takes.
constexpr std::size_t kExtraLookAhead = 1000;

// The descriptors the run may still open, beyond those kept free; nullopt where there is no limit.
std::optional<std::uint64_t> UsableDescriptors() {
    const std::optional<std::uint64_t> free = FreeDescriptors();
    if (!free)
        return std::nullopt;
    return *free > kDescriptorsKeptFree ? *free - kDescriptorsKeptFree : 0;
}

}  // namespace

void DoAlone(const TBatchJobs& jobs, std::size_t index) {
    try {
        std::optional<TTargetFile> target = jobs.convert(index);
        if (target)
            jobs.durability->MakeDurable(*target);
        jobs.commit(index, target);
    } catch (...) {
        RethrowInGerman(std::current_exception());
    }
}

void MeetFailure(const TBatchJobs& jobs, std::size_t index, const std::exception_ptr& failure,
                 const std::function<void()>& letGo) {
    if (!MayComeFromShortage(failure))
        RethrowInGerman(failure);
    letGo();
    // The old files the batch still holds may be where the space went.
    if (jobs.durability)
        jobs.durability->WaitForOldFilesGone();
    DoAlone(jobs, index);
}

std::exception_ptr MakeDurable(const TBatchJobs& jobs,
                               std::optional<TTargetFile>& target) noexcept {
    if (!target)
        return nullptr;
    try {
        jobs.durability->MakeDurable(*target);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

bool MustWaitForUnnamed(const TBatchJobs& jobs, std::size_t index, std::size_t firstUnnamed) {
    if (!jobs.readsUnnamedTarget || index <= firstUnnamed)
        return false;
    try {
        return jobs.readsUnnamedTarget(index, firstUnnamed);
    } catch (...) {
        return true;
    }
}

unsigned WorkersTheProcessCanHold(unsigned wanted) {
    if (wanted <= 1)
        return 1;
    std::uint64_t workers = wanted;
    if (const std::optional<std::uint64_t> usable = UsableDescriptors())
        workers = std::min(workers, *usable / kDescriptorsPerWorker);
    if (const std::optional<std::uint64_t> free = FreeAddressSpace()) {
        // Half of what is free stays for the one file that may need more than a worker's share:
        // the one the run converts alone when side by side ran short.
        workers = std::min(workers, *free / 2 / (ThreadStackBytes() + kWorkerHeapBytes));
    }
    return static_cast<unsigned>(std::max<std::uint64_t>(workers, 1));
}

std::size_t LookAheadFor(unsigned workers) {
    const std::uint64_t count = std::max(workers, 1u);
    std::uint64_t extra = kExtraLookAhead;
    if (const std::optional<std::uint64_t> usable = UsableDescriptors()) {
        const std::uint64_t held = kDescriptorsPerWorker * count;
        extra = std::min(extra, *usable > held ? *usable - held : 0);
    }
    return static_cast<std::size_t>(2 * count + extra);
}

}  // namespace tessaro::conversion
