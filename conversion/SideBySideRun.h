#pragma once

// The scheduler of a batch: converts the files of a list side by side, one per worker, makes
// their targets durable several at once and puts them in place in list order, so that the
// result is exactly that of converting them one by one. It knows nothing of pictures: a job
// converts one file into a target that is complete but neither durable nor in place, and the
// run decides when each job starts and when its target is synced, committed or thrown away.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/system/TargetFile.h"

namespace tessaro::conversion {

// The files of one run, by their place in the list.
struct TSideBySideJobs {
    std::size_t count = 0;
    // Converts file `index` into its target, complete but neither durable nor in place, or
    // gives nullopt where the file needs no target (it is skipped). Called on the worker
    // threads, several at a time, and on the calling thread when a file is done alone.
    std::function<std::optional<TTargetFile>(std::size_t index)> convert;
    // Puts the target of file `index` in place, or counts a skipped file (an empty target).
    // Called in list order and one call at a time, though not always on the same thread: side
    // by side, on whichever thread of the run finds the file's turn come. The target's data is
    // on the disk already unless no thread could sync it; its Commit() syncs what is left.
    std::function<void(std::size_t index, std::optional<TTargetFile>& target)> commit;
    // Whether file `index` may read what one of the files from `firstUncommitted` up to it
    // writes, whose targets are not in place yet: then it starts only once they are. Asked on
    // a worker just before the file would start, and only while earlier files are uncommitted;
    // may be asked from several workers at once. Empty for never.
    std::function<bool(std::size_t index, std::size_t firstUncommitted)> readsUncommittedTarget;
};

// Workers take the next file of the list as they become free and leave the finished,
// uncommitted target (or the failure) in its slot. Finished targets are synced by syncing
// threads while the workers go on converting: every target waiting at once is made durable by
// one sync of its file system where that is trusted (SyncTogether), one such sync in flight at
// a time; elsewhere a few fdatasyncs are in flight at once, which the file system may fold
// into one journal commit. Each target is put in place once it and every earlier one are
// durable, in list order, by the thread that finds its turn come: the worker that finished it
// or the syncing thread that made it durable, one such thread at a time, so that no thread is
// woken only to name a file and the calling thread waits for the end. Finished targets wait as open
// files, not in memory, and at most LookAheadFor(workers) files are under way or waiting past
// the next commit, so their open files stay within what the process may hold.
//
// One by one (one worker asked for), the calling thread converts the files itself, and the
// syncing threads make the finished targets durable while it converts the next ones.
//
// Side by side must never fail where one by one succeeds. A worker that cannot be started
// leaves the run with the workers it has (none: the calling thread converts every file itself,
// and syncs them where no syncing thread started either). A file that fails in a way other
// files held at the same time can cause (no descriptor left, no memory, no space on the disk, a
// target or source that could not be opened) is not taken as its result: when its turn comes,
// the run lets every worker and sync finish, throws the later targets away and converts that
// file alone on the calling thread, which gives exactly the one-by-one outcome; then it goes on
// with half as many files at a time.
class TSideBySideRun {
  public:
    // Starts up to `workers` threads on `jobs`, which must outlive the run.
    TSideBySideRun(const TSideBySideJobs& jobs, unsigned workers);
    ~TSideBySideRun();
    TSideBySideRun(const TSideBySideRun&) = delete;
    TSideBySideRun& operator=(const TSideBySideRun&) = delete;

    // Commits every target in list order, or rethrows the first failure in list order; the
    // targets of later files are removed as the run object goes.
    void CommitAll();

    // How many files are converted at once: the worker threads that did start, or 1 where the
    // calling thread converts them one by one (asked for one, or no worker could start).
    unsigned Workers() const noexcept;

  private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// How many of `wanted` workers the process can keep busy without running short: each worker
// holds up to three descriptors (its source, its target and a finished target waiting in the
// look-ahead), a stack and a heap arena of its own. Counts what is still free under RLIMIT_NOFILE
// and RLIMIT_AS now; at least 1.
unsigned WorkersTheProcessCanHold(unsigned wanted);

// How many files a run of `workers` workers may have under way or waiting, finished, past the
// next commit: two per worker, and some more where the descriptors left under RLIMIT_NOFILE
// allow, so that small files that finish faster than their syncs still keep the workers busy.
std::size_t LookAheadFor(unsigned workers);

// The processors this process may use: those of its affinity mask (sched_getaffinity, as
// taskset, numactl or a batch system set it), and no more than a cgroup v2 CPU quota of its
// cgroup or of one above it grants (CpusOfCgroupQuota). At least 1.
unsigned UsableCpus();

// The processors the CPU quotas ("cpu.max": QUOTA PERIOD, or "max PERIOD" for none) of the
// cgroup folder `cgroup` and of every folder above it up to `root` grant: the smallest
// QUOTA / PERIOD among them, rounded up, since a quota of one and a half processors keeps two
// workers busy three quarters of the time. nullopt where none sets a quota.
std::optional<unsigned> CpusOfCgroupQuota(const std::filesystem::path& cgroup,
                                          const std::filesystem::path& root);

}  // namespace tessaro::conversion
