#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "TerminationCleanup.h"

namespace tessaro {

// A target file written safely. The bytes go to an unnamed file in the target's folder, and
// only Commit() gives it a name. Where no file of the final name exists, the unnamed file is
// linked straight to it, so a process killed by any signal, SIGKILL included, leaves nothing
// behind. Where one exists, the new file is linked to a hidden name beside it first and then
// renamed over it; a SIGKILL between the two leaves that hidden, complete file. Where the file
// system cannot create unnamed files, a hidden temporary file is written instead. Hidden files
// are removed again when the process is ended by SIGTERM, SIGINT or SIGHUP, once the program
// has called InstallTerminationCleanup() (TerminationCleanup.h). Before a target takes its name
// its data is on the disk, so a power cut leaves the old file or the complete new one (the
// folder's entry is made durable by SyncDirectory). A target that is never committed (because
// encoding or writing failed) leaves nothing either, and an older file of that name stays as it
// was. An exceeded file-size limit is an ordinary write error where SIGXFSZ is ignored, as
// InstallTerminationCleanup() arranges.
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
    // Makes the bytes written so far durable, so that the file needs nothing more than its name;
    // a second call does nothing. A batch syncs several targets at once before it names them in
    // turn. EWriteError when the disk reports a failure.
    void Sync();
    // Completes the file (syncing it unless Sync() has run) and puts it in place under its final
    // name; EWriteError on failure.
    void Commit();

    // Whether new target files may be unnamed ones (the default); the tests of the hidden
    // temporary file turn it off.
    static void AllowUnnamedFiles(bool allow) noexcept;

  private:
    bool OpenUnnamed(mode_t mode);
    void OpenNamed(mode_t mode);
    bool LinkToFinalName();
    void NameUnnamed();
    void Flush();
    void SyncData();
    void Discard() noexcept;

    std::filesystem::path finalPath_;
    // The hidden temporary file; empty while the file is unnamed.
    std::filesystem::path temporaryPath_;
    int fd_ = -1;
    // Where the hidden file's path waits for the signal handler; none while there is no hidden
    // file to come.
    cleanup::TSlot* cleanupSlot_ = nullptr;
    std::vector<char> buffer_;
    bool synced_ = false;
};

// Makes the entries of `directory` durable: the names that committed targets took there survive
// a power cut. A batch calls it once after its last commit. EWriteError when the disk reports a
// failure; a file system that cannot sync a folder, or a folder that cannot be opened for it,
// counts as done.
void SyncDirectory(const std::filesystem::path& directory);

}  // namespace tessaro
