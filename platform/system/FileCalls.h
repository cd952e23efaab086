#pragma once

// The system calls by which a batch makes, writes, syncs, names and removes its files, as one
// table. The programs always use the system's own; the tests hand the target policy a table of
// their own that fails a chosen call, so that every outcome a disk can give is one a test can
// reach. A name is always taken relative to a folder's descriptor (AT_FDCWD for a path of its
// own), so that a batch's names stay in the folder it opened, wherever that folder goes.

#include <sys/types.h>

#include <cstddef>

struct statfs;

namespace tessaro {

struct TFileCalls {
    int (*openat)(int folder, const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* bytes, std::size_t count);
    ssize_t (*pwrite)(int fd, const void* bytes, std::size_t count, off_t offset);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*ftruncate)(int fd, off_t length);
    int (*fchmod)(int fd, mode_t mode);
    int (*syncFileRange)(int fd, off_t offset, off_t count, unsigned int flags);
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*syncfs)(int fd);
    int (*fstatfs)(int fd, struct statfs* info);
    int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
    int (*unlinkat)(int folder, const char* path, int flags);
    int (*close)(int fd);
};

// The system's calls, straight through.
const TFileCalls& SystemFileCalls() noexcept;

}  // namespace tessaro
