#pragma once

// The files of one run as the two ways of running them see them, one by one (OneByOneRun.h) and
// side by side (SideBySideRun.h). Neither knows anything of pictures or of file systems: a job
// converts one file into a target that is complete but not yet in place, the run's durability
// makes it durable, and the job puts it in place; the run decides when each of these happens.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>

#include "platform/system/Durability.h"
#include "platform/system/TargetFile.h"

namespace tessaro::conversion {

struct TBatchJobs {
    std::size_t count = 0;
    // Converts file `index` into its target, complete but not in place, or gives nullopt where
    // the file needs no target (it is skipped). Side by side, called on several threads at once.
    std::function<std::optional<TTargetFile>(std::size_t index)> convert;
    // Puts the durable target of file `index` in place, or counts a skipped file (no target).
    // Called in list order, on the thread that called the run.
    std::function<void(std::size_t index, std::optional<TTargetFile>& target)> commit;
    // Whether file `index` may read what one of the files from `firstUnnamed` up to it writes,
    // whose targets are not in place yet: then it starts only once they are. Empty for never.
    std::function<bool(std::size_t index, std::size_t firstUnnamed)> readsUnnamedTarget;
    // Makes each target durable before it is put in place; outlives the run.
    TBatchDurability* durability = nullptr;
};

// Does file `index` with nothing else of the run under way or held: converts it, makes its
// target durable and puts it in place. The one-by-one step, and how either run does a file
// again alone after a failure that may have come from a shortage. Throws the file's failure,
// in German.
void DoAlone(const TBatchJobs& jobs, std::size_t index);

// Meets the failure of file `index` in its turn, the one failure path of both runs: where it
// may come from what the other files held (MayComeFromShortage), the run lets go of everything
// else (`letGo`: no other file under way, every later target thrown away) and the file is done
// again alone (DoAlone), after which the run goes on with the file after it. Any other failure,
// and one that comes again alone, is thrown, in German.
void MeetFailure(const TBatchJobs& jobs, std::size_t index, const std::exception_ptr& failure,
                 const std::function<void()>& letGo);

// Makes a converted file's target (none where it is skipped) durable before its name; what fails
// there is the file's failure, given back to be met in its turn.
std::exception_ptr MakeDurable(const TBatchJobs& jobs, std::optional<TTargetFile>& target) noexcept;

// Whether file `index` has to wait for the files from `firstUnnamed` on to be in place. Where
// the question cannot be answered, the file waits, which costs time and never a different result.
bool MustWaitForUnnamed(const TBatchJobs& jobs, std::size_t index, std::size_t firstUnnamed);

// How many of `wanted` workers the process can keep busy without running short: each worker
// holds up to three descriptors (its source, its target and a finished target waiting), a stack
// and a heap arena of its own. Counts what is still free under RLIMIT_NOFILE and RLIMIT_AS now;
// at least 1.
unsigned WorkersTheProcessCanHold(unsigned wanted);

// How many files a run of `workers` workers may have under way or waiting, finished, to be put
// in place: two per worker, and some more where the descriptors left under RLIMIT_NOFILE allow,
// so that small files that finish faster than their syncs still keep the workers busy, and one
// sync of their file system makes many of them durable.
std::size_t LookAheadFor(unsigned workers);

}  // namespace tessaro::conversion
