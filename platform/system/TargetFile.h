#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tessaro {

// A target file written safely. The bytes go to an unnamed file in the target's folder, and
// only Commit() gives it a name and moves it over the final one, so a process killed by any
// signal leaves nothing behind. Where the file system cannot create unnamed files, a hidden
// temporary file beside the target takes their place; that one is removed again when the
// process is ended by SIGTERM, SIGINT or SIGHUP. A target that is never committed (because
// encoding or writing failed) leaves nothing either, and an older file of that name stays as it
// was. An exceeded file-size limit (SIGXFSZ is ignored from the first target file on) is an
// ordinary write error.
class TTargetFile {
  public:
    // Fails with EFCreateError (naming the final path) when the target could not be created
    // there: a missing or unwritable directory, a directory of that name, a read-only file.
    explicit TTargetFile(std::filesystem::path finalPath);
    ~TTargetFile();
    // A complete file can wait for its turn to be committed, so it moves.
    TTargetFile(TTargetFile&& other) noexcept;
    TTargetFile& operator=(TTargetFile&& other) noexcept;
    TTargetFile(const TTargetFile&) = delete;
    TTargetFile& operator=(const TTargetFile&) = delete;

    // Appends bytes; EWriteError when the file system does not take them.
    void WriteBuffer(const void* data, std::size_t count);
    // Completes the file and puts it in place under its final name; EWriteError on failure.
    void Commit();

    // Whether new target files may be unnamed ones (the default); the tests of the hidden
    // temporary file turn it off.
    static void AllowUnnamedFiles(bool allow) noexcept;

  private:
    bool OpenUnnamed(mode_t mode);
    void OpenNamed(mode_t mode);
    void NameUnnamed();
    void Flush();
    void Discard() noexcept;

    std::filesystem::path finalPath_;
    // The hidden temporary file; empty while the file is unnamed.
    std::filesystem::path temporaryPath_;
    int fd_ = -1;
    // Where the hidden file's path waits for the signal handler; -1 for none.
    int cleanupSlot_ = -1;
    std::vector<char> buffer_;
};

}  // namespace tessaro
