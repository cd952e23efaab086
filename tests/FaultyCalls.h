#pragma once

// A table of file calls for the tests that fails the calls they choose: the n-th call of one
// kind, or every call of a kind, with the errno they give, or holds them a while; counts every
// call by its kind; and keeps a log of the calls in the order they returned, which an oracle of
// the order of syncs and names reads (TCallLog). The counts, the plan and the log are the
// process's, so one test at a time may use them.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/FileCalls.h"

namespace tessaro::test {

// The kinds of call a batch makes on files. An open is told apart by what it makes: an unnamed
// file (O_TMPFILE), a named one (O_CREAT), a folder opened to be synced (O_DIRECTORY), or a
// hold of a file about to be replaced (O_PATH).
enum class TCall {
    CreateUnnamed,
    CreateNamed,
    OpenFolder,
    HoldOld,
    Write,
    Pwrite,
    Fallocate,
    Ftruncate,
    Fchmod,
    SyncFileRange,
    Fdatasync,
    Fsync,
    Syncfs,
    Fstatfs,
    Linkat,
    Rename,
    Unlink,
    Close,
};
inline constexpr std::size_t kCallKinds = 18;

const char* NameOf(TCall call);

class TFaultPlan {
  public:
    // Forgets every failure planned, every call counted and the log.
    void Reset();
    // The `nth` call (from 1) of `call` from now on fails with `error`, and no other.
    void FailNth(TCall call, std::uint64_t nth, int error);
    // Every call of `call` fails with `error`.
    void FailEvery(TCall call, int error);
    // Every call of `call` made on a thread other than the caller's fails with `error`: the
    // syncs a batch runs on a thread of its own, while the calling thread names the targets.
    void FailEveryOffThisThread(TCall call, int error);
    // Every call of `call` takes `pause` longer before it is made (a slow disk).
    void Stall(TCall call, std::chrono::microseconds pause);
    // The calls of `call` made since the last Reset().
    std::uint64_t Count(TCall call) const;
    // How many calls failed as planned.
    std::uint64_t Failed() const;
};

// The plan the table follows.
TFaultPlan& Faults();
// The table: the system's calls, but where the plan fails them.
const TFileCalls& FaultyCalls();

// One call of the log: its kind, its answer (0, or the errno of a failure), the descriptor it
// was made on (for linkat, the file its /proc path names; for an open, the one it gave), the
// folder descriptor of its name and the name (for renameat and linkat the new one).
struct TLoggedCall {
    TCall call;
    int error;
    int fd;
    int folder;
    std::string name;
};

// The calls since the last Reset(), in the order they returned; empty where more were made
// than the log holds (then Overflowed()).
std::vector<TLoggedCall> LoggedCalls();
bool LogOverflowed();

// What is wrong with the order of syncs and names in `calls`, as Linux reports a failed
// write-back: through syncfs() once for each descriptor it is made on, through fdatasync() once
// for each open file. A target's name (a linkat or rename to a name that is not hidden) must come
// after a sync that covers every write of it and reported no failure that could have been its:
// its own fdatasync that succeeded after its last write, with none of its own failing; or a
// syncfs that succeeded and began after its last write, with no syncfs failing between its
// first write and its name. Where `succeeded` (the run claims every target durable), no fdatasync
// of a named file, no folder fsync and no syncfs after the last name may have failed, and the
// folder's fsync follows the last name. Empty where nothing is wrong.
// The log as lines, one call a line, for a reader of a test's output.
std::string Timeline(const std::vector<TLoggedCall>& calls);

std::string OrderFault(const std::vector<TLoggedCall>& calls, bool succeeded);

}  // namespace tessaro::test
