#include "conversion/SideBySideRun.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <queue>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system/Exception.h"

namespace tessaro::conversion {
namespace {

// Whether a failure can have come from what the other files of the run held at the same time
// rather than from the file itself: the process's descriptors, its memory or its threads ran
// short, or the disk (the target folder's or the temporary folder's) ran out of space or quota
// while other targets and scratch files took their share. A missing source or an uncreatable
// target looks the same from here as a descriptor limit, and a full disk the same as any other
// refused write, so those are done again alone too; a damaged file fails the same both times.
bool MayComeFromShortage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EFOpenError&) {
        return true;
    } catch (const EFCreateError&) {
        return true;
    } catch (const EWriteError&) {
        return true;
    } catch (const EWin32Error&) {
        return true;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::system_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Rethrows a failure as it is, except a system error of the C++ library (a thread, a lock),
// which becomes the German message of its cause instead of the library's English text.
[[noreturn]] void RethrowTranslatingSystemError(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        const int code = e.code().value();
        if (code == EAGAIN || code == ENOMEM)
            throw EWin32Error(kErrorNotEnoughMemory);
        throw EWin32Error(SystemErrorCodeFromErrno(code));
    }
}

// The descriptors this process has open now, or nullopt where /proc does not tell.
std::optional<std::uint64_t> OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return std::nullopt;
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    // The listing's own descriptor was among them.
    return count > 0 ? count - 1 : 0;
}

// The address space this process maps now, or nullopt where /proc does not tell.
std::optional<std::uint64_t> MappedBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "re");
    if (!file)
        return std::nullopt;
    unsigned long long pages = 0;
    const bool read = std::fscanf(file, "%llu", &pages) == 1;
    std::fclose(file);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (!read || pageSize <= 0)
        return std::nullopt;
    return pages * static_cast<std::uint64_t>(pageSize);
}

constexpr std::uint64_t kDescriptorsPerWorker = 3;
// Left for the calling thread: the file it converts alone, the folder it syncs, the listing
// of a folder, a library's own file.
constexpr std::uint64_t kDescriptorsKeptFree = 4;
// A worker's heap arena (glibc reserves 64 MiB of address space for each thread's arena) and
// its rows, strips and file buffers.
constexpr std::uint64_t kWorkerHeapBytes = std::uint64_t{96} << 20;
// A thread's stack where RLIMIT_STACK does not give its size.
constexpr std::uint64_t kDefaultStackBytes = std::uint64_t{8} << 20;
// Finished targets a run may keep waiting beyond two per worker, one descriptor each: small
// files finish in a fraction of a sync, and without room to wait in, the workers would idle
// while the syncs of the files before them complete.
// Where one sync of the file system makes every waiting target durable at once, the targets that
// finish while it runs wait for the next: the more may wait, the fewer syncs a batch takes.
constexpr std::size_t kExtraLookAhead = 240;
// Threads that sync finished targets. A sync mostly waits for the disk, so a few of them keep
// several syncs in flight at once, which ext4 and XFS fold into one journal commit and one
// cache flush; more only add threads that wait for the same commit.
constexpr unsigned kSyncingThreads = 8;
// Syncs of a whole file system in flight at once: one, so that the targets finishing while it
// runs gather for the next. A second one started beside it took the two or three files that
// had finished so far and split the same journal commits into groups of that size.
constexpr unsigned kFileSystemSyncsInFlight = 1;
// A sync that takes longer than this on average is worth a thread of its own; one below it (a
// tmpfs, a disk without a write cache) is cheaper done in turn than handed over.
constexpr std::int64_t kSlowSyncNanoseconds = 200'000;

std::uint64_t StackBytes() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur > 0)
        return limit.rlim_cur;
    return kDefaultStackBytes;
}

// The descriptors the run may still open under RLIMIT_NOFILE, beyond those kept free for the
// calling thread; nullopt where there is no limit.
std::optional<std::uint64_t> UsableDescriptors() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    const std::uint64_t open = OpenDescriptors().value_or(kDescriptorsKeptFree);
    const std::uint64_t free = files.rlim_cur > open ? files.rlim_cur - open : 0;
    return free > kDescriptorsKeptFree ? free - kDescriptorsKeptFree : 0;
}

// The processors of this process's affinity mask, or nullopt where the system does not tell.
// The mask may be larger than the default set of 1024 processors: the set grows until the
// system takes it.
std::optional<unsigned> CpusInAffinityMask() {
    for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<unsigned>(size));
        if (!set)
            return std::nullopt;
        const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<unsigned>(size));
        const bool got = ::sched_getaffinity(0, bytes, set) == 0;
        const int error = errno;
        const int count = got ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got)
            return count > 0 ? std::optional<unsigned>(static_cast<unsigned>(count)) : std::nullopt;
        if (error != EINVAL)
            return std::nullopt;
    }
    return std::nullopt;
}

// The processors one cgroup's cpu.max grants, or nullopt for none (no file, "max", nonsense).
std::optional<unsigned> CpusOfOneQuota(const std::filesystem::path& folder) {
    std::ifstream file(folder / "cpu.max");
    std::string quota;
    unsigned long long period = 0;
    if (!(file >> quota >> period) || quota == "max" || period == 0)
        return std::nullopt;
    if (quota.empty() || quota.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long microseconds = std::stoull(quota);
    const unsigned long long cpus = (microseconds + period - 1) / period;
    return static_cast<unsigned>(std::clamp<unsigned long long>(cpus, 1, 1u << 20));
}

// This process's cgroup v2 folder: its path in /proc/self/cgroup (the "0::" line) under the
// mount point of the cgroup2 file system in /proc/self/mountinfo. Empty where there is none.
std::pair<std::filesystem::path, std::filesystem::path> OwnCgroupFolderAndRoot() {
    std::ifstream cgroups("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(cgroups, line))
        if (line.rfind("0::", 0) == 0)
            path = line.substr(3);
    if (path.empty())
        return {};
    std::ifstream mounts("/proc/self/mountinfo");
    while (std::getline(mounts, line)) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream fields(line.substr(0, separator));
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint))
            continue;
        // The mount shows the hierarchy from `root` on; the path is given from its top.
        if (path.rfind(root, 0) != 0)
            continue;
        const std::string below = path.substr(root == "/" ? 0 : root.size());
        const std::filesystem::path top(mountPoint);
        return {top / std::filesystem::path(below).relative_path(), top};
    }
    return {};
}

}  // namespace

unsigned UsableCpus() {
    unsigned cpus = CpusInAffinityMask().value_or(0);
    if (cpus == 0) {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        cpus = online > 0 ? static_cast<unsigned>(online) : 1u;
    }
    try {
        const auto [cgroup, root] = OwnCgroupFolderAndRoot();
        if (!cgroup.empty())
            if (const std::optional<unsigned> quota = CpusOfCgroupQuota(cgroup, root))
                cpus = std::min(cpus, *quota);
    } catch (...) {
        // A cgroup file system that cannot be read sets no quota this process could know of.
    }
    return std::max(cpus, 1u);
}

std::optional<unsigned> CpusOfCgroupQuota(const std::filesystem::path& cgroup,
                                          const std::filesystem::path& root) {
    std::optional<unsigned> cpus;
    const std::filesystem::path top = root.lexically_normal();
    for (std::filesystem::path folder = cgroup.lexically_normal();; folder = folder.parent_path()) {
        if (const std::optional<unsigned> quota = CpusOfOneQuota(folder))
            cpus = std::min(cpus.value_or(*quota), *quota);
        if (folder == top || folder == folder.parent_path() || folder.empty())
            break;
    }
    return cpus;
}

unsigned WorkersTheProcessCanHold(unsigned wanted) {
    std::uint64_t workers = std::max(wanted, 1u);
    if (const std::optional<std::uint64_t> usable = UsableDescriptors())
        workers = std::min(workers, *usable / kDescriptorsPerWorker);
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t mapped = MappedBytes().value_or(0);
        const std::uint64_t free = space.rlim_cur > mapped ? space.rlim_cur - mapped : 0;
        // Half of what is free stays for the one file that may need more than a worker's share:
        // the one the run converts alone when side by side ran short.
        workers = std::min(workers, free / 2 / (StackBytes() + kWorkerHeapBytes));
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

struct TSideBySideRun::TState {
    // Where a file of the run stands: not converted yet (or being converted), converted and
    // waiting for its sync, being synced, or ready for its turn (durable, skipped or failed).
    enum class TStep : unsigned char { Open, Converted, Syncing, Ready };

    struct TSlot {
        std::optional<TTargetFile> file;
        std::exception_ptr failure;
        // The failure may come from a shortage: the file is converted again, alone.
        bool again = false;
        TStep step = TStep::Open;
    };

    static constexpr std::size_t kNone = SIZE_MAX;

    TState(const TSideBySideJobs& jobsIn, std::size_t lookAheadIn)
        : jobs(jobsIn), slots(lookAheadIn), lookAhead(lookAheadIn) {}

    // The files from the next commit on take the slots in turn: no more than the look-ahead
    // are ever under way or waiting at once, so a million names cost no more slots than ten.
    TSlot& Slot(std::size_t index) { return slots[index % slots.size()]; }
    const TSlot& Slot(std::size_t index) const { return slots[index % slots.size()]; }

    // --- the workers ------------------------------------------------------------------------

    // Whether a worker may start the next file now. Nothing after a known failure is worth
    // starting: it would only be thrown away.
    bool MayStartNext() const {
        return next < jobs.count && next <= firstFailure && !alone && busy < allowed &&
               next < committed + lookAhead;
    }

    // Under the lock: waits on `wake` until `may` holds, counted among `sleepers` meanwhile (so
    // that whoever wakes them knows how many sleep); false where the run stops instead.
    template <typename Condition>
    bool WaitUntil(std::condition_variable& wake, unsigned& sleepers,
                   std::unique_lock<std::mutex>& lock, const Condition& may) {
        if (!stop && !may()) {
            ++sleepers;
            wake.wait(lock, [&] { return stop || may(); });
            --sleepers;
        }
        return !stop;
    }

    // A worker stays until the run stops, even when the list seems through: a file done alone
    // sends the list back to the files after it. It holds the lock only between files, and
    // leaves one file and takes the next under one hold. The worker whose file was the next to
    // commit puts it in place itself, with the ready files after it, before it takes the next.
    void Work() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!WaitUntil(workersWake, idleWorkers, lock, [this] { return MayStartNext(); }))
                return;
            const std::size_t index = next++;
            ++busy;
            const std::size_t firstUncommitted = committed;
            const std::uint64_t round = rounds;
            lock.unlock();
            bool mine = true;
            if (index > firstUncommitted && MayReadUncommittedTarget(index, firstUncommitted)) {
                lock.lock();
                mine = WaitForTurn(index, round, lock);
                lock.unlock();
            }
            TSlot result;
            if (mine)
                Convert(index, result);
            lock.lock();
            --busy;
            if (mine) {
                Finish(index, std::move(result));
                CommitWhatIsReadyHere(lock);
            } else if (alone && busy == 0) {
                mainWake.notify_one();
            }
        }
    }

    // Asked without the lock: the question may cost a look at the file system. Where it cannot
    // be answered, the file waits, which costs time and never a different result.
    bool MayReadUncommittedTarget(std::size_t index, std::size_t firstUncommitted) const {
        if (!jobs.readsUncommittedTarget)
            return false;
        try {
            return jobs.readsUncommittedTarget(index, firstUncommitted);
        } catch (...) {
            return true;
        }
    }

    // Waits until every file before `index` is committed; false where the run stops or starts
    // over after a file done alone (a new round), which gives the file up.
    bool WaitForTurn(std::size_t index, std::uint64_t round, std::unique_lock<std::mutex>& lock) {
        ++turnWaiters;
        workersWake.wait(lock, [&] { return stop || rounds != round || committed == index; });
        --turnWaiters;
        return !stop && rounds == round;
    }

    void Convert(std::size_t index, TSlot& result) {
        try {
            result.file = jobs.convert(index);
        } catch (...) {
            result.failure = std::current_exception();
            result.again = MayComeFromShortage(result.failure);
        }
    }

    // Leaves a converted file in its slot, under the lock, and wakes only whom it concerns: the
    // calling thread when it waits for this very file, a syncing thread when syncs are slow and
    // the converted files pile up beyond those being synced.
    void Finish(std::size_t index, TSlot result) {
        if (result.failure && !result.again)
            firstFailure = std::min(firstFailure, index);
        const bool needsSync = result.file.has_value();
        TSlot& slot = Slot(index);
        slot = std::move(result);
        slot.step = needsSync ? TStep::Converted : TStep::Ready;
        if (needsSync)
            unsynced.push(index);
        if (index == awaited || (alone && busy == 0))
            mainWake.notify_one();
        else if (needsSync)
            WakeSyncersForBacklog();
    }

    // --- the syncing threads ----------------------------------------------------------------

    // Syncs that return at once (a tmpfs, a disk without a write cache, syncs made no-ops) are
    // done by the calling thread as it commits: waking a thread for each would cost more than
    // the sync. Slower ones go to the syncing threads, several in flight at once.
    bool SyncsAreSlow() const { return syncNanoseconds > kSlowSyncNanoseconds; }

    void WakeSyncersForBacklog() {
        if (!SyncsAreSlow())
            return;
        std::size_t awake = syncers - sleepingSyncers;
        for (std::size_t backlog = unsynced.size(); backlog > awake && awake < syncers; ++awake)
            syncersWake.notify_one();
    }

    // A syncing thread takes every converted file that waits, earliest first: one sync of
    // their file system may make them all durable at once, and the next commit waits for the
    // earliest. Only what already waits forms the group; none is held back to make it larger.
    void SyncConverted() {
        std::unique_lock lock(mutex);
        std::vector<std::size_t> group;
        for (;;) {
            if (!WaitUntil(syncersWake, sleepingSyncers, lock, [this] { return MaySyncNext(); }))
                return;
            // Targets that a sync of their file system may not cover take a syncing thread
            // each, as several fdatasyncs in flight at once.
            const bool together = Slot(unsynced.top()).file->SyncfsMayCover();
            group.clear();
            do {
                group.push_back(unsynced.top());
                unsynced.pop();
                Slot(group.back()).step = TStep::Syncing;
            } while (together && !unsynced.empty());
            syncing += static_cast<unsigned>(group.size());
            fileSystemSyncs += together ? 1 : 0;
            lock.unlock();
            const std::int64_t nanoseconds = SyncTargets(group);
            lock.lock();
            syncing -= static_cast<unsigned>(group.size());
            fileSystemSyncs -= together ? 1 : 0;
            bool awaitedDone = false;
            for (const std::size_t index : group) {
                TSlot& slot = Slot(index);
                slot.step = TStep::Ready;
                NoteFailure(index, slot);
                awaitedDone = awaitedDone || index == awaited;
            }
            NoteSyncTime(nanoseconds);
            if (awaitedDone || (alone && syncing == 0))
                mainWake.notify_one();
            // Side by side, the thread that made the next file durable puts it in place; one by
            // one, the calling thread does, between its conversions.
            if (workers > 0)
                CommitWhatIsReadyHere(lock);
        }
    }

    // Whether a syncing thread may take the converted files that wait: not while the run
    // converts a file alone, nor while enough syncs of the file system are in flight that
    // those files would only wait for a later one.
    bool MaySyncNext() {
        if (alone || unsynced.empty())
            return false;
        return fileSystemSyncs < kFileSystemSyncsInFlight ||
               !Slot(unsynced.top()).file->SyncfsMayCover();
    }

    // Syncs the targets of the slots `indices`, together where there are several (SyncTogether),
    // taking each failure as its file's; gives how long it took.
    std::int64_t SyncTargets(const std::vector<std::size_t>& indices) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<TTargetFile*> targets;
        targets.reserve(indices.size());
        for (const std::size_t index : indices)
            targets.push_back(&*Slot(index).file);
        std::vector<std::exception_ptr> failures;
        try {
            failures = SyncTogether(targets);
        } catch (...) {
            // No memory for the outcome: every file of the group counts as failed by it.
            failures.assign(indices.size(), std::current_exception());
        }
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (!failures[i])
                continue;
            TSlot& slot = Slot(indices[i]);
            slot.failure = failures[i];
            slot.again = MayComeFromShortage(slot.failure);
            slot.file.reset();
        }
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    }

    // Under the lock: a sync's outcome counts for the run.
    void NoteFailure(std::size_t index, const TSlot& slot) {
        if (slot.failure && !slot.again)
            firstFailure = std::min(firstFailure, index);
    }

    // Under the lock: how long a sync took counts for how the next ones are done (a moving
    // average, so that one slow sync does not decide).
    void NoteSyncTime(std::int64_t nanoseconds) {
        syncNanoseconds += (nanoseconds - syncNanoseconds) / 4;
    }

    // --- the calling thread -----------------------------------------------------------------

    // Under the lock: claims the files from `index`, the next to commit, that may be committed
    // now: ready ones, and converted ones that the claiming thread syncs itself (where syncs are
    // quick or no syncing thread started, and the first one where `syncsFirst` is set), at most
    // `most`. A failed file ends the run of files; it is claimed where `takesFailure` is set.
    std::size_t ClaimReady(std::size_t index, std::size_t most, bool syncsFirst,
                           bool takesFailure) {
        std::size_t run = 0;
        bool syncsOwn = false;
        while (run < most && index + run < next) {
            TSlot& slot = Slot(index + run);
            // Once it syncs one file itself, the files after it that the same sync of their
            // file system covers come at no cost.
            if (slot.step == TStep::Converted &&
                ((run == 0 && syncsFirst) || !SyncsAreSlow() || syncers == 0 ||
                 (syncsOwn && slot.file->SyncfsMayCover()))) {
                // The earliest file not yet committed is the earliest waiting for its sync.
                unsynced.pop();
                slot.step = TStep::Syncing;
                syncsOwn = true;
            } else if (slot.step != TStep::Ready || (slot.failure && !takesFailure)) {
                break;
            }
            ++run;
            if (slot.failure)
                break;
        }
        return run;
    }

    // The calling thread claims the files from `index` that it may commit now (ClaimReady), the
    // first one even where syncs are slow, since it waits for it anyway. Waits for the first
    // where `wait` is set; gives how many were claimed. Where it does not wait (one by one, with
    // the next file to convert), slow syncs stay with the syncing threads.
    std::size_t ClaimRun(std::size_t index, std::size_t most, bool wait) {
        std::unique_lock lock(mutex);
        for (;;) {
            const TStep step = Slot(index).step;
            if (step == TStep::Ready || step == TStep::Converted)
                break;
            if (!wait)
                return 0;
            awaited = index;
            mainWake.wait(lock);
            awaited = kNone;
        }
        return ClaimReady(index, most, wait, true);
    }

    struct TCommittedRun {
        // The file after the last one committed.
        std::size_t end = 0;
        // How long the sync of the claimed files took; -1 where they were durable already.
        std::int64_t syncTime = -1;
    };

    // Syncs (where it claimed them so, all together) and commits the claimed files from
    // `index` on in list order, up to the first failure among them. Runs without the lock.
    TCommittedRun CommitRun(std::size_t index, std::size_t run) {
        const std::size_t end = index + run;
        std::vector<std::size_t> toSync;
        for (std::size_t i = index; i < end; ++i)
            if (Slot(i).step == TStep::Syncing)
                toSync.push_back(i);
        std::int64_t syncTime = -1;
        if (!toSync.empty()) {
            syncTime = SyncTargets(toSync);
            for (const std::size_t i : toSync)
                Slot(i).step = TStep::Ready;
        }
        for (; index < end; ++index) {
            TSlot& slot = Slot(index);
            if (slot.failure)
                break;
            jobs.commit(index, slot.file);
            slot = TSlot{};
        }
        return {index, syncTime};
    }

    // Under the lock: every file before `index` is in place. Workers waiting for room in the
    // look-ahead, or for their turn, may go on, and syncing threads may take a backlog that
    // slow syncs left.
    void MarkCommitted(std::size_t index, std::int64_t syncTime) {
        committed = index;
        if (syncTime >= 0)
            NoteSyncTime(syncTime);
        WakeSyncersForBacklog();
        if (turnWaiters > 0) {
            workersWake.notify_all();
            return;
        }
        if (idleWorkers == 0)
            return;
        // Workers waiting for room are woken once a good part of the look-ahead is free, not
        // for every file committed: small files are committed one or two at a time, and a
        // worker woken for one free place converts one file and sleeps again, two switches of
        // thread for every file.
        const std::size_t end = committed + lookAhead;
        const std::size_t room = end > next ? end - next : 0;
        if (room < std::max<std::size_t>(1, lookAhead / 8))
            return;
        if (room >= idleWorkers) {
            workersWake.notify_all();
        } else {
            for (std::size_t i = 0; i < room; ++i)
                workersWake.notify_one();
        }
    }

    // Converts file `index` with nothing else of the run under way or held: every worker and
    // syncing thread finishes what it does, every later target is thrown away, the file is
    // converted and synced alone, and the list goes on after `index` with half as many files at
    // a time.
    std::optional<TTargetFile> ConvertAlone(std::size_t index) {
        std::vector<TSlot> later;
        {
            std::unique_lock lock(mutex);
            alone = true;
            ++rounds;
            workersWake.notify_all();
            mainWake.wait(lock, [this] { return busy == 0 && syncing == 0; });
            for (std::size_t i = index + 1; i < next; ++i)
                later.push_back(std::exchange(Slot(i), TSlot{}));
            unsynced = {};
            next = index + 1;
            firstFailure = kNone;
            allowed = std::max(1u, allowed / 2);
            lookAhead = std::max(std::size_t{2} * std::max(allowed, 1u), lookAhead / 2);
        }
        // The later targets go (and close their files) before this file is done again.
        later.clear();
        std::optional<TTargetFile> file = jobs.convert(index);
        if (file)
            file->Sync();
        std::lock_guard lock(mutex);
        alone = false;
        workersWake.notify_all();
        return file;
    }

    // File `index` failed: converts it again alone where the failure may have come from what
    // the other files held, or ends the run with it.
    void CommitAfterFailure(std::size_t index) {
        TSlot failed = std::exchange(Slot(index), TSlot{});
        if (!failed.again) {
            StopAndJoin();
            RethrowTranslatingSystemError(failed.failure);
        }
        std::optional<TTargetFile> file;
        try {
            file = ConvertAlone(index);
        } catch (...) {
            StopAndJoin();
            RethrowTranslatingSystemError(std::current_exception());
        }
        jobs.commit(index, file);
        std::lock_guard lock(mutex);
        MarkCommitted(index + 1, -1);
    }

    // Commits every file from `index` on that is ready now, or (`wait`) at least the next one;
    // gives the file after the last one committed.
    std::size_t CommitWhatIsReady(std::size_t index, bool wait) {
        const std::size_t most = std::max<std::size_t>(1, lookAhead / 4);
        for (;;) {
            const std::size_t run = ClaimRun(index, most, wait);
            if (run == 0)
                return index;
            const std::size_t end = index + run;
            const TCommittedRun committedRun = CommitRun(index, run);
            index = committedRun.end;
            {
                std::lock_guard lock(mutex);
                MarkCommitted(index, committedRun.syncTime);
            }
            if (index < end)
                CommitAfterFailure(index++);
            if (!wait || index == end)
                return index;
        }
    }

    // Under the lock, on a worker or syncing thread that has just left a file converted or
    // durable, and on the calling thread: where no other thread commits, puts the files whose
    // turn has come in place, letting go of the lock meanwhile, and looks again. A failed file
    // is left to the calling thread, which ends the run with it or converts it again alone; so
    // is a failure to put a file in place, which ends the run.
    void CommitWhatIsReadyHere(std::unique_lock<std::mutex>& lock) {
        const std::size_t most = std::max<std::size_t>(1, lookAhead / 4);
        while (!committing && !alone && !stop && !commitFailure && committed < jobs.count) {
            const std::size_t index = committed;
            const std::size_t run = ClaimReady(index, most, false, false);
            if (run == 0)
                break;
            committing = true;
            lock.unlock();
            TCommittedRun committedRun;
            std::exception_ptr failure;
            try {
                committedRun = CommitRun(index, run);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            committing = false;
            if (failure) {
                commitFailure = failure;
                break;
            }
            if (committedRun.end < index + run)
                NoteFailure(committedRun.end, Slot(committedRun.end));
            MarkCommitted(committedRun.end, committedRun.syncTime);
        }
        if (CallingThreadHasToAct())
            mainWake.notify_one();
    }

    // Under the lock: the run is through, a file could not be put in place, or the next file
    // to commit failed and no thread commits.
    bool CallingThreadHasToAct() const {
        if (commitFailure || committed >= jobs.count)
            return true;
        const TSlot& slot = Slot(committed);
        return !committing && slot.step == TStep::Ready && slot.failure;
    }

    // Side by side: the workers convert, and whichever thread finds the next file's turn come
    // puts it in place. The calling thread waits, and takes the files that failed.
    void CommitSideBySide() {
        std::unique_lock lock(mutex);
        for (;;) {
            CommitWhatIsReadyHere(lock);
            if (commitFailure) {
                const std::exception_ptr failure = commitFailure;
                lock.unlock();
                StopAndJoin();
                RethrowTranslatingSystemError(failure);
            }
            if (committed >= jobs.count)
                return;
            if (CallingThreadHasToAct()) {
                const std::size_t index = committed;
                committing = true;
                lock.unlock();
                CommitAfterFailure(index);
                lock.lock();
                committing = false;
                continue;
            }
            mainWake.wait(lock);
        }
    }

    // One by one: the calling thread converts each file in turn and commits the earlier ones
    // as their syncs complete, so that the syncs overlap the conversions.
    void ConvertAndCommitInTurn() {
        std::size_t index = 0;
        for (std::size_t i = 0; i < jobs.count; ++i) {
            index = CommitWhatIsReady(index, false);
            while (i >= index + lookAhead)
                index = CommitWhatIsReady(index, true);
            // A file that may read an earlier file's target waits until it is in place.
            if (index < i && MayReadUncommittedTarget(i, index)) {
                while (index < i)
                    index = CommitWhatIsReady(index, true);
            }
            TSlot result;
            Convert(i, result);
            const bool failed = result.failure != nullptr;
            {
                std::lock_guard lock(mutex);
                next = i + 1;
                Finish(i, std::move(result));
            }
            // A failure is met in its turn before anything later is converted: the run ends
            // there, or the file is converted again with nothing else held.
            while (failed && index <= i)
                index = CommitWhatIsReady(index, true);
        }
        while (index < jobs.count)
            index = CommitWhatIsReady(index, true);
    }

    void Stop() {
        std::lock_guard lock(mutex);
        stop = true;
        workersWake.notify_all();
        syncersWake.notify_all();
    }

    void StopAndJoin() {
        Stop();
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }

    const TSideBySideJobs& jobs;
    std::vector<TSlot> slots;
    std::mutex mutex;
    // Workers wait for a file to start or for their turn; syncing threads for converted files;
    // the calling thread for the file it commits next, or for quiet before a file done alone.
    std::condition_variable workersWake;
    std::condition_variable syncersWake;
    std::condition_variable mainWake;
    // Converted files waiting for their sync, earliest first.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> unsynced;
    std::size_t lookAhead = 0;
    std::size_t next = 0;
    std::size_t committed = 0;
    std::size_t firstFailure = kNone;
    // The file the calling thread waits for; kNone while it does not wait.
    std::size_t awaited = kNone;
    // Why a file could not be put in place: it ends the run.
    std::exception_ptr commitFailure;
    // What a sync has taken lately, on average.
    std::int64_t syncNanoseconds = 0;
    // Files being converted by workers now (or waiting for their turn), and how many may be.
    unsigned busy = 0;
    unsigned allowed = 0;
    // Files being synced by the syncing threads now, and the syncs of a whole file system among
    // their syncs.
    unsigned syncing = 0;
    unsigned fileSystemSyncs = 0;
    unsigned idleWorkers = 0;
    unsigned turnWaiters = 0;
    unsigned syncers = 0;
    unsigned sleepingSyncers = 0;
    // Counts the files done alone: a worker waiting for its turn across one gives its file up.
    std::uint64_t rounds = 0;
    // The calling thread converts a file alone; no worker starts one meanwhile.
    bool alone = false;
    // A thread puts files in place: no other may until it is done.
    bool committing = false;
    bool stop = false;
    unsigned workers = 0;
    std::vector<std::thread> threads;
};

TSideBySideRun::TSideBySideRun(const TSideBySideJobs& jobs, unsigned workers)
    : state_(std::make_unique<TState>(jobs, LookAheadFor(workers))) {
    TState& state = *state_;
    // The threads wait for this lock before they take a file, so they see the counts of the
    // threads that did start.
    std::lock_guard lock(state.mutex);
    try {
        // One worker would only stand in for the calling thread, which converts then itself.
        const unsigned threadsToConvert = workers > 1 ? workers : 0;
        const std::size_t syncers = std::min<std::size_t>(kSyncingThreads, jobs.count);
        state.threads.reserve(threadsToConvert + syncers);
        for (unsigned i = 0; i < threadsToConvert; ++i) {
            state.threads.emplace_back([&state] { state.Work(); });
            ++state.workers;
        }
        for (std::size_t i = 0; i < syncers; ++i) {
            state.threads.emplace_back([&state] { state.SyncConverted(); });
            ++state.syncers;
        }
    } catch (...) {
        // The process can start no more threads (std::system_error) or has no memory for
        // their list; the run goes on with the threads it has, the calling thread converting
        // and syncing where no worker or syncing thread started.
    }
    state.allowed = state.workers;
    state.lookAhead = std::min(state.lookAhead, LookAheadFor(std::max(state.workers, 1u)));
}

TSideBySideRun::~TSideBySideRun() {
    state_->StopAndJoin();
}

unsigned TSideBySideRun::Workers() const noexcept {
    return std::max(state_->workers, 1u);
}

void TSideBySideRun::CommitAll() {
    TState& state = *state_;
    if (state.workers == 0)
        state.ConvertAndCommitInTurn();
    else
        state.CommitSideBySide();
}

}  // namespace tessaro::conversion
