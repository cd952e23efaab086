#pragma once

// The system calls by which a batch makes, writes, syncs and names its files, as one table. The
// programs always use the system's own; the tests hand the target policy a table of their own
// that fails a chosen call, so that every outcome a disk can give is one a test can reach.

#include <sys/types.h>

#include <cstddef>

namespace tessaro {

struct TFileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* bytes, std::size_t count);
    ssize_t (*pwrite)(int fd, const void* bytes, std::size_t count, off_t offset);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*ftruncate)(int fd, off_t length);
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*syncfs)(int fd);
    int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    int (*rename)(const char* from, const char* to);
    int (*close)(int fd);
};

// The system's calls, straight through.
const TFileCalls& SystemFileCalls() noexcept;

}  // namespace tessaro
