#pragma once

// Helpers shared by the tests: scratch folders, whole-file reads and writes, running the
// independent tools the tests compare against.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::test {

// Whether this test program was built with AddressSanitizer, whose shadow memory changes what
// an address-space or memory limit leaves.
constexpr bool BuiltWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

std::filesystem::path CorpusDir();

// A fresh folder under the system's temporary directory, removed with everything in it.
class TScratchDir {
  public:
    TScratchDir();
    ~TScratchDir();
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Runs a shell command (through RunProgram) and returns its exit status, -1 where a signal
// ended it; its standard output goes to `output` when given, its standard error to the test's.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Quotes a path for the shell.
std::string Quoted(const std::filesystem::path& path);

// What work run in a child process did: the message of the exception it ended with (empty
// when it succeeded), its wall time, its own processor time and its peak resident memory. A
// child keeps the limits it sets and its memory peak apart from the test program; processor
// time, unlike the clock, does not grow when the machine is loaded or the sanitizers run.
struct TChildOutcome {
    std::string message;
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
};
TChildOutcome RunInChild(const std::function<void()>& work);
// The peak of a child that does nothing, now: it starts with the test program's own pages,
// which grow as tests run, more so under the sanitizers.
long EmptyChildKiB();

// A program run by a test in a child process of its own, started without a shell: the
// program's path and arguments, variables set in its environment besides the test's own, and
// resource limits (RLIMIT_NOFILE, RLIMIT_AS, ... with their value) set in the child before it
// starts. Signals the test ignores stay ignored in it.
struct TProgramRun {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::pair<int, std::uint64_t>> limits;
    // Whether its standard output is kept for the outcome; else it goes to the test's.
    bool captureOutput = false;
};
// How it ended: its exit status (-1 when a signal ended it) or the signal, its peak resident
// memory and what it wrote to standard error.
struct TProgramOutcome {
    int status = -1;
    int signal = 0;
    long peakKiB = 0;
    std::string errors;
    std::string output;
};
// A program started and not yet waited for, for a test that signals it on the way.
class TStartedProgram {
  public:
    explicit TStartedProgram(const TProgramRun& run);
    ~TStartedProgram();
    TStartedProgram(const TStartedProgram&) = delete;
    TStartedProgram& operator=(const TStartedProgram&) = delete;
    // The child's process id; -1 when it could not be started.
    int Pid() const { return pid_; }
    TProgramOutcome Wait();

  private:
    int pid_ = -1;
    int errors_ = -1;  // an in-memory file the child writes its standard error to
    int output_ = -1;  // and one for its standard output, where it is kept
};
// Runs the program to its end: the one runner every test that starts a program uses.
TProgramOutcome RunProgram(const TProgramRun& run);

// Runs `work` in a forked child and gives what it returned as the child's exit status, or 128
// plus the signal that ended it. RunInChild, ChildStatus and RunProgram fork and wait the same
// way; no test starts a child otherwise.
int ChildStatus(const std::function<int()>& work);

// Runs `work` on a thread of its own and gives back its exception, if any. A run that has not
// ended after `seconds` (far beyond what it takes even under the sanitizers) is a hang: the
// test program says which and aborts, since a hung thread cannot be joined.
void RunWatched(const std::string& what, const std::function<void()>& work, int seconds = 120);

// The Debian Python with Pillow (the PATH may lead to another Python without it).
std::string PillowPython();

// Names of the files in a folder, sorted.
std::vector<std::string> FileNames(const std::filesystem::path& dir);

}  // namespace tessaro::test
