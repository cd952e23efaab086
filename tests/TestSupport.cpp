/*
 * Gives tests scratch folders, whole-file access, child processes and a watched thread. The
 * children here start in Fork and are reaped in WaitFor: ChildStatus and RunInChild run a function
 * in the forked copy, while TStartedProgram goes on to exec a program and carries RunProgram and
 * RunCommand. Text comes back through in-memory files, not pipes, so a child cannot block on a
 * full pipe while its parent waits; the parent reads them only once the child has ended.
 */
#include "TestSupport.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/system/Exception.h"

namespace tessaro::test {

std::filesystem::path CorpusDir() {
    return TESSARO_CORPUS_DIR;
}

TScratchDir::TScratchDir() {
    // mkdtemp writes the unique name over the six X's in this very string, so it is the folder's
    // path only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TScratchDir::~TScratchDir() {
    // The overloads taking an error code report failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    // Read-only files and folders made by a test must not keep the folder alive.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

int RunCommand(const std::string& command, std::string* output) {
    TProgramRun run{"/bin/sh", {"-c", command}, {}, {}};
    // Captured even when the caller passes no string; the text is then dropped.
    run.captureOutput = true;
    const TProgramOutcome outcome = RunProgram(run);
    if (output)
        output->append(outcome.output);
    // What the command said on standard error stays visible in the test's log.
    std::fputs(outcome.errors.c_str(), stderr);
    return outcome.status;
}

std::string Quoted(const std::filesystem::path& path) {
    // Within single quotes the shell takes everything literally but the quote itself, which has to
    // close, escape and reopen them: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : path.string())
        quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string PillowPython() {
    return "/usr/bin/python3";
}

std::vector<std::string> FileNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // The iterator's order is unspecified; sorting by bytes makes lists comparable, with "B"
    // before "a".
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// How a child ended: its wait status and what it used.
struct TEnded {
    int status = 0;
    struct rusage usage {};
};

// The one way the tests run a child: a forked process running `work` (whose result is its exit
// status), or one that goes on to exec a program, waited for to its end.
pid_t Fork(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    // The child leaves by _exit, so no destructor of the test's objects runs in it and stdio
    // buffers copied from the parent are not written a second time. `work` must not throw: the
    // exception would carry the child into the caller's code.
    if (pid == 0)
        ::_exit(work());
    EXPECT_GT(pid, 0) << "could not fork";
    return pid;
}

TEnded WaitFor(pid_t pid) {
    TEnded ended;
    // wait4 gives the usage of this one child, where getrusage would mix in the other children
    // already waited for.
    EXPECT_EQ(::wait4(pid, &ended.status, 0, &ended.usage), pid);
    return ended;
}

// Everything written to an in-memory file.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    off_t at = 0;
    // Parent and child share the file offset, which the child's writes leave at the end; pread
    // with its own position starts at 0 regardless.
    for (ssize_t got; (got = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += got)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

}  // namespace

int ChildStatus(const std::function<int()>& work) {
    const TEnded ended = WaitFor(Fork(work));
    // As a shell reports it: exit status 3 stays 3, SIGKILL (9) becomes 137.
    return WIFSIGNALED(ended.status) ? 128 + WTERMSIG(ended.status) : WEXITSTATUS(ended.status);
}

TChildOutcome RunInChild(const std::function<void()>& work) {
    const int messages = ::memfd_create("message", MFD_CLOEXEC);
    EXPECT_GE(messages, 0);
    const auto start = std::chrono::steady_clock::now();
    // What `work` changes in captured variables stays in the child's copy of memory; only the
    // message and the usage come back.
    const pid_t pid = Fork([&] {
        std::string message;
        try {
            work();
        } catch (const Exception& e) {
            message = e.Message();
        } catch (const std::exception& e) {
            message = std::string("other exception: ") + e.what();
        }
        // A short write makes the exit status 1, which the parent reports, so a cut message does
        // not pass for the whole one.
        const ssize_t written = ::write(messages, message.data(), message.size());
        return written == static_cast<ssize_t>(message.size()) ? 0 : 1;
    });
    TChildOutcome outcome;
    const TEnded ended = WaitFor(pid);
    outcome.message = ReadAll(messages);
    ::close(messages);
    const int status = ended.status;
    const struct rusage& usage = ended.usage;
    // Without this check a child killed before writing its message would look like a success, as
    // both leave it empty.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child died: " << status;
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.peakKiB = usage.ru_maxrss;
    outcome.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return outcome;
}

TStartedProgram::TStartedProgram(const TProgramRun& run) {
    errors_ = ::memfd_create("stderr", MFD_CLOEXEC);
    EXPECT_GE(errors_, 0);
    if (run.captureOutput) {
        output_ = ::memfd_create("stdout", MFD_CLOEXEC);
        EXPECT_GE(output_, 0);
    }
    std::vector<std::string> arguments = run.arguments;
    arguments.insert(arguments.begin(), run.program.string());
    // Pointers into the strings are taken once the vector has its final size, since a later insert
    // could move them.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The environment is made before the fork: between fork and exec only calls that are safe
    // in a child of a process with threads.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        // The "=" is part of the comparison, so setting LANG replaces LANG=... but leaves
        // LANGUAGE=... alone.
        const bool replaced = std::any_of(
            run.environment.begin(), run.environment.end(),
            [&entry](const auto& setting) { return entry.rfind(setting.first + "=", 0) == 0; });
        if (!replaced)
            variables.push_back(entry);
    }
    for (const auto& [name, value] : run.environment)
        variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_ = Fork([&] {
        // The copy dup2 makes lacks the close-on-exec flag, so the program keeps it while the
        // original descriptor closes at exec.
        if (::dup2(errors_, STDERR_FILENO) < 0)
            return 127;
        if (output_ >= 0 && ::dup2(output_, STDOUT_FILENO) < 0)
            return 127;
        for (const auto& [resource, value] : run.limits) {
            // Soft and hard limit are equal, so a program without privileges cannot raise its own.
            const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (::setrlimit(resource, &limit) != 0)
                return 127;
        }
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails, as it does not return otherwise; 127 is also the shell's
        // status for a command not found.
        return 127;
    });
}

// Blocks until the program ends, so a test must first signal one that would not end by itself.
TStartedProgram::~TStartedProgram() {
    if (pid_ > 0)
        Wait();
    if (errors_ >= 0)
        ::close(errors_);
    if (output_ >= 0)
        ::close(output_);
}

TProgramOutcome TStartedProgram::Wait() {
    TProgramOutcome outcome;
    // A second call, or one after a failed start, gives the default outcome: status -1, signal 0,
    // no text.
    if (pid_ <= 0)
        return outcome;
    const TEnded ended = WaitFor(pid_);
    // Marks the child as reaped: the destructor must not wait again, and the system may reuse the
    // number.
    pid_ = -1;
    if (WIFEXITED(ended.status))
        outcome.status = WEXITSTATUS(ended.status);
    if (WIFSIGNALED(ended.status))
        outcome.signal = WTERMSIG(ended.status);
    outcome.peakKiB = ended.usage.ru_maxrss;
    outcome.errors = ReadAll(errors_);
    if (output_ >= 0)
        outcome.output = ReadAll(output_);
    return outcome;
}

TProgramOutcome RunProgram(const TProgramRun& run) {
    return TStartedProgram(run).Wait();
}

void RunWatched(const std::string& what, const std::function<void()>& work, int seconds) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            work();
        } catch (...) {
            // Kept for the caller's thread, because an exception leaving a thread's function would
            // terminate the program.
            failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        // The predicate covers work that ended before this wait began, as well as spurious
        // wake-ups.
        if (!ended.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
            std::fprintf(stderr, "hangs: %s\n", what.c_str());
            std::fflush(stderr);
            std::abort();
        }
    }
    thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

long EmptyChildKiB() {
    return RunInChild([] {}).peakKiB;
}

}  // namespace tessaro::test
