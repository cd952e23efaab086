#include "FileCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>

namespace tessaro {
namespace {

// openat is variadic and fallocate, sync_file_range and fstatfs wrappers with glibc-specific
// signatures: plain functions of the table's own types stand between them and the table.
int OpenAt(int folder, const char* path, int flags, mode_t mode) {
    return ::openat(folder, path, flags, mode);
}

int Fallocate(int fd, int mode, off_t offset, off_t length) {
    return ::fallocate(fd, mode, offset, length);
}

int SyncFileRange(int fd, off_t offset, off_t count, unsigned int flags) {
    return ::sync_file_range(fd, offset, count, flags);
}

int FstatFs(int fd, struct statfs* info) {
    return ::fstatfs(fd, info);
}

constexpr TFileCalls kSystemCalls{
    .openat = OpenAt,
    .write = ::write,
    .pwrite = ::pwrite,
    .fallocate = Fallocate,
    .ftruncate = ::ftruncate,
    .fchmod = ::fchmod,
    .syncFileRange = SyncFileRange,
    .fdatasync = ::fdatasync,
    .fsync = ::fsync,
    .syncfs = ::syncfs,
    .fstatfs = FstatFs,
    .linkat = ::linkat,
    .renameat = ::renameat,
    .unlinkat = ::unlinkat,
    .close = ::close,
};

}  // namespace

const TFileCalls& SystemFileCalls() noexcept {
    return kSystemCalls;
}

}  // namespace tessaro
