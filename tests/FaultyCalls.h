#pragma once

// A table of file calls for the tests that fails the calls they choose: the n-th call of one
// kind, or every call of a kind, with the errno they give; and counts every call by its kind.
// The counts and the plan are the process's, so one test at a time may use them.

#include <array>
#include <cstdint>
#include <string>

#include "platform/system/FileCalls.h"

namespace tessaro::test {

// The kinds of call a batch makes on files. An open is told apart by what it makes: an unnamed
// file (O_TMPFILE), a named one (O_CREAT), or a folder opened to be synced (O_DIRECTORY).
enum class TCall {
    CreateUnnamed,
    CreateNamed,
    OpenFolder,
    Write,
    Pwrite,
    Fallocate,
    Ftruncate,
    Fdatasync,
    Fsync,
    Syncfs,
    Linkat,
    Rename,
    Close,
};
inline constexpr std::size_t kCallKinds = 13;

const char* NameOf(TCall call);

class TFaultPlan {
  public:
    // Forgets every failure planned and every call counted.
    void Reset();
    // The `nth` call (from 1) of `call` from now on fails with `error`, and no other.
    void FailNth(TCall call, std::uint64_t nth, int error);
    // Every call of `call` fails with `error`.
    void FailEvery(TCall call, int error);
    // The calls of `call` made since the last Reset().
    std::uint64_t Count(TCall call) const;
    // How many calls failed as planned.
    std::uint64_t Failed() const;
};

// The plan the table follows.
TFaultPlan& Faults();
// The table: the system's calls, but where the plan fails them.
const TFileCalls& FaultyCalls();

}  // namespace tessaro::test
