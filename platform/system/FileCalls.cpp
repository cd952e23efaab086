#include "FileCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tessaro {
namespace {

// open is variadic and fallocate a wrapper with a glibc-specific signature: plain functions of
// the table's own types stand between them and the table.
int Open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int Fallocate(int fd, int mode, off_t offset, off_t length) {
    return ::fallocate(fd, mode, offset, length);
}

constexpr TFileCalls kSystemCalls{
    .open = Open,
    .write = ::write,
    .pwrite = ::pwrite,
    .fallocate = Fallocate,
    .ftruncate = ::ftruncate,
    .fdatasync = ::fdatasync,
    .fsync = ::fsync,
    .syncfs = ::syncfs,
    .linkat = ::linkat,
    .rename = std::rename,
    .close = ::close,
};

}  // namespace

const TFileCalls& SystemFileCalls() noexcept {
    return kSystemCalls;
}

}  // namespace tessaro
