#pragma once

// Helpers shared by the tests: scratch folders, whole-file reads and writes, running the
// independent tools the tests compare against.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessaro::test {

std::filesystem::path CorpusDir();

// A fresh folder under the system's temporary directory, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Runs a shell command and returns its exit status; its standard output goes to `output`
// when given.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Quotes a path for the shell.
std::string Quoted(const std::filesystem::path& path);

// What work run in a child process did: the message of the exception it ended with (empty
// when it succeeded), its wall time, its own processor time and its peak resident memory. A
// child keeps the limits it sets and its memory peak apart from the test program; processor
// time, unlike the clock, does not grow when the machine is loaded or the sanitizers run.
struct ChildOutcome {
    std::string message;
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
};
ChildOutcome RunInChild(const std::function<void()>& work);
// The peak of a child that does nothing, now: it starts with the test program's own pages,
// which grow as tests run, more so under the sanitizers.
long EmptyChildKiB();

// The Debian Python with Pillow (the PATH may lead to another Python without it).
std::string PillowPython();

// Names of the files in a folder, sorted.
std::vector<std::string> FileNames(const std::filesystem::path& dir);

}  // namespace tessaro::test
