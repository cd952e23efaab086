#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileCalls.h"
#include "FileDescriptor.h"
#include "SyncTicket.h"
#include "TerminationCleanup.h"

namespace tessaro {

class TBatchDurability;

// How new files are made. The programs always take the defaults, but for `syncedBy`,
// which a batch sets through TBatchDurability; the tests ask for what other file systems force
// (no unnamed files as on exFAT through FUSE, writes only in order as on FAT through fusefat) on
// the folders they have, and for system calls that fail.
struct TTargetPolicy {
    // Whether a new file may be an unnamed one, named only when complete. Without, it is made
    // under a hidden name from the start.
    bool unnamedFiles = true;
    // Whether a target may be written at any place inside it where its file system takes that.
    bool positionalWrites = true;
    // The batch whose syncs make the target durable together with its other targets, where it
    // waits for them complete; it outlives the target. Without, Complete() syncs the target at
    // once, on the thread that wrote it, so that targets written side by side sync side by side.
    TBatchDurability* syncedBy = nullptr;
    // The system calls the file is made, written, synced and named with.
    const TFileCalls* calls = &SystemFileCalls();
    // The target folder, opened by the batch (it outlives the target): the target's name, and
    // every hidden name beside it, is made in it and removed from it through this descriptor,
    // wherever the folder is moved meanwhile. -1: the names go by the target's path.
    int folder = -1;
    // The folder held no file a target could replace as the batch began (HoldsNoNameEndingIn,
    // DirectoryListing.h):
    // a target does not look for one as it is made, and looks only where its name is found
    // taken as it is named.
    bool freshFolder = false;
};

// A file made by this process, open for writing: an unnamed one (no hidden name), or one under
// a hidden name (relative to `folder`) that the termination cleanup knows from the moment it
// exists.
struct TMadeFile {
    int fd = -1;
    int folder = -1;
    std::string hiddenName;
    cleanup::TSlot* cleanupSlot = nullptr;
};

// A target file written safely. The bytes go to an unnamed file in the target's folder, and
// only Commit() gives it a name. Where no file of the final name exists, the unnamed file is
// linked straight to it, so a process killed by any signal, SIGKILL included, leaves nothing
// behind. Where one exists, the new file is linked to a hidden name beside it first and then
// renamed over it; a SIGKILL between the two leaves that hidden, complete file. Where the file
// system cannot create unnamed files, a hidden temporary file is written instead. Hidden files
// are removed again when the process is ended by SIGTERM, SIGINT or SIGHUP, once the program
// has called InstallTerminationCleanup() (TerminationCleanup.h). Before a target takes its name
// its data is on the disk, so a power cut leaves the old file or the complete new one (the
// folder's entry is made durable by TBatchDurability::MakeNamesDurable). A target that is never
// committed (because encoding or writing failed) leaves nothing either, and an older file of that
// name stays as it was. An exceeded file-size limit is an ordinary write error where SIGXFSZ is
// ignored, as InstallTerminationCleanup() arranges.
//
// The disk starts writing a target's data while it is still being written (every 256 KiB), so
// that making it durable at the end waits only for the last part.
class TTargetFile {
  public:
    // Fails with EFCreateError (naming the final path) when the target could not be created
    // there: a missing or unwritable directory, a directory of that name, a read-only file.
    explicit TTargetFile(std::filesystem::path finalPath, TTargetPolicy policy = {});
    ~TTargetFile();
    // A complete file can wait for its turn to be committed, so it moves.
    TTargetFile(TTargetFile&& other) noexcept;
    TTargetFile& operator=(TTargetFile&& other) noexcept;
    TTargetFile(const TTargetFile&) = delete;
    TTargetFile& operator=(const TTargetFile&) = delete;

    // Appends bytes; EWriteError when the file system does not take them.
    void WriteBuffer(const void* data, std::size_t count);

    // Makes the file `size` bytes long, of zeros, for WriteAt; false (and the file unchanged)
    // where its file system should only be written front to back: every FUSE file system, since
    // FAT through fusefat, phones and cloud folders are among them, and any file system that
    // cannot extend a file. EWriteError where the space is not there. Call it before any write.
    bool ReserveForWritesAt(std::uint64_t size);
    // Writes bytes at `offset`, inside the size reserved; EWriteError on failure.
    void WriteAt(std::uint64_t offset, const void* data, std::size_t count);

    // The last byte is written: writes out what waits in the buffer and gives the buffer's
    // memory back, on the thread that wrote the file, so that a finished target waiting for
    // its sync and its name holds no more than its open file; then syncs it, unless its policy
    // leaves that to its batch (syncedBy). EWriteError as for a write or a sync.
    void Complete();
    // Makes the data written so far durable (fdatasync), so that the file needs nothing more
    // than its name. Calling it again without writing in between costs nothing; EWriteError
    // when the disk reports a failure.
    void Sync();
    // Makes the complete file durable, for its name to follow: by its batch's sync where one
    // covers it, else by its own (Sync). EWriteError where the disk reports a failure, or cannot
    // sync the file.
    void MakeDurable();
    // Makes the file durable where Sync() or its batch has not, then puts it in place under its
    // final name; EWriteError on failure, EFCreateError where the file of that name it is to
    // replace refuses writes.
    void Commit();
    // Whether the data written so far is on the disk.
    bool Durable() const noexcept;

  private:
    bool LinkToFinalName();
    bool TakeOverMode(mode_t madeWith, mode_t replaced);
    void LookAtTakenName();
    void NameUnnamed();
    void Flush();
    void Written(std::uint64_t offset, std::uint64_t count);
    void Discard() noexcept;
    TMakeRoom Room() const noexcept;

    // Where the file's bytes stand and how far the disk has been asked to write them.
    struct TProgress {
        std::uint64_t appendedBytes = 0;
        std::uint64_t unstartedLow = 0;
        std::uint64_t unstartedHigh = 0;
        std::uint64_t unstartedBytes = 0;
        bool positional = false;
        bool synced = false;
    };

    std::filesystem::path finalPath_;
    TTargetPolicy policy_;
    // The folder the names are made in (the policy's, else AT_FDCWD) and the final name in it.
    int folder_ = -1;
    std::string finalName_;
    // A file of the final name was found as the target was made or as it is named: the new one
    // replaces it.
    bool replaces_ = false;
    TSyncTicket ticket_;
    TMadeFile file_;
    TProgress progress_;
    std::vector<char> buffer_;
    bool completed_ = false;
};

class TScratchFile;

// A target file whose errors wait until the source has been read through. A conversion that
// loaded its whole source before making the target reported a damaged source before a target
// that cannot be created or written; a streaming one keeps that order by holding the target's
// first error back and writing nothing after it, and Finish() raises it.
//
// A writer either appends (Write), or declares the file's size (ExpectSize) and writes its
// parts where they belong in any order (WriteAt). Where the target's file system takes writes
// at any place the parts go straight there; elsewhere the target is still written front to
// back: a part that cannot go there yet waits in an unnamed scratch file in the temporary
// folder (TMPDIR, else /tmp) until the bytes before it are written. The bytes are the same
// either way, zeros where no part was written.
class TLateTarget {
  public:
    explicit TLateTarget(const std::filesystem::path& path, TTargetPolicy policy = {});
    ~TLateTarget();
    TLateTarget(const TLateTarget&) = delete;
    TLateTarget& operator=(const TLateTarget&) = delete;

    void Write(const void* data, std::size_t count);

    void ExpectSize(std::uint64_t size);
    // Parts must not overlap.
    void WriteAt(std::uint64_t offset, const void* data, std::size_t count);

    // The complete file, not yet under its final name; the held-back error, if any.
    TTargetFile Finish();

  private:
    template <typename Step>
    void Guarded(const Step& step);
    TTargetFile& Target();
    void WriteInOrder(std::uint64_t offset, const void* data, std::size_t count);
    void WriteWaitingParts(bool all);

    struct TWaitingPart {
        std::uint64_t scratchOffset;
        std::size_t count;
    };

    TTargetPolicy policy_;
    std::optional<TTargetFile> target_;
    std::exception_ptr error_;
    std::uint64_t expectedSize_ = 0;
    bool positional_ = false;
    // Front to back: how far the target is written, and the parts waiting, by their offset.
    std::uint64_t inOrderEnd_ = 0;
    std::map<std::uint64_t, TWaitingPart> waiting_;
    std::unique_ptr<TScratchFile> scratch_;
};

}  // namespace tessaro
