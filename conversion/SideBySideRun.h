#pragma once

// The scheduler of a batch: converts the files of a list side by side, one per worker, and puts
// their targets in place in list order, so that the result is exactly that of converting them
// one by one. It knows nothing of pictures: a job converts one file into a target that is
// complete but not yet in place, and the run decides when each job starts and when its target
// is committed or thrown away.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/system/TargetFile.h"

namespace tessaro::conversion {

// The files of one run, by their place in the list.
struct TSideBySideJobs {
    std::size_t count = 0;
    // Converts file `index` into its target, complete but not yet in place; std::nullopt when
    // the file needs no target (it is skipped). Called on the worker threads, several at a
    // time, and on the calling thread when a file is done alone.
    std::function<std::optional<TTargetFile>(std::size_t index)> convert;
    // Puts the target of file `index` in place; an empty `target` for a skipped file. Called on
    // the calling thread, in list order, for every file.
    std::function<void(std::size_t index, std::optional<TTargetFile>& target)> commit;
    // The files that read what an earlier file of the list writes: such a file starts only once
    // every file before it is committed. Empty for none.
    std::vector<bool> waitsForEarlier;
};

// Workers take the next file of the list as they become free and leave the finished,
// uncommitted target (or the failure) in its slot; the calling thread commits the slots in list
// order. Finished targets wait as files, not in memory, and at most two per worker ahead of the
// next commit, so their open files stay few.
//
// Side by side must never fail where one by one succeeds. A worker that cannot be started
// leaves the run with the workers it has (none: the calling thread converts every file itself).
// A file that fails in a way other files held at the same time can cause (no descriptor left,
// no memory, a target or source that could not be opened) is not taken as its result: when its
// turn comes, the run lets every worker finish, throws the later targets away and converts that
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

    // How many worker threads did start.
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

}  // namespace tessaro::conversion
