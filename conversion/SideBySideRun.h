#pragma once

// Runs the files of a list side by side with the result of running them one by one.
//
// Three roles, each on threads of one kind:
// - the workers convert: each takes the next file of the list as it becomes free and leaves
//   the finished target (or the failure) in the file's slot;
// - the run's durability makes targets durable (TBatchDurability: one sync of their file
//   system for many, or each target's own sync as it is completed on its worker);
// - the namer, the thread that called Run(), puts the targets in place in list order, each
//   made durable first. It is also the one place where a failure is met: a file that failed
//   in a way the other files held at the same time can cause (no descriptor, no memory, no
//   space) is done again alone, with every worker quiet and every later target thrown away,
//   and the run goes on after it with half as many files at a time; any other failure ends the
//   run, and the workers start no file after it.
//
// At most LookAheadFor(workers) files are under way or waiting, finished, past the next one to
// be named, so their open files stay within what the process may hold.

#include <memory>

#include "conversion/BatchJobs.h"

namespace tessaro::conversion {

class TSideBySideRun {
  public:
    // Starts up to `workers` threads on `jobs`, which must outlive the run. A thread that
    // cannot be started leaves the run with the workers it has.
    TSideBySideRun(const TBatchJobs& jobs, unsigned workers);
    ~TSideBySideRun();
    TSideBySideRun(const TSideBySideRun&) = delete;
    TSideBySideRun& operator=(const TSideBySideRun&) = delete;

    // Puts every target in place in list order, or throws the first failure in list order; the
    // targets of later files are removed as the run object goes. Where no worker started, the
    // files are run one by one (RunOneByOne).
    void Run();

  private:
    struct TState;
    std::unique_ptr<TState> state_;
};

}  // namespace tessaro::conversion
