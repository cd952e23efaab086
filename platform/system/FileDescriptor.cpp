/*
 * Each loop repeats its system call until the whole count has moved, advancing by what the call
 * reports and starting again after a signal. The writers go through the caller's call table and
 * use RoomMade to decide on a retry when space runs out, while ReadAt calls pread directly.
 */
#include "FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

#include "Exception.h"

namespace tessaro {

// makeRoom runs only for the two space errors; an empty one yields false, so the writer throws.
bool RoomMade(int error, const TMakeRoom& makeRoom) {
    return (error == ENOSPC || error == EDQUOT) && makeRoom();
}

void WriteAll(const TFileCalls& calls, int fd, const void* bytes, std::size_t count,
              const TMakeRoom& makeRoom) {
    const auto* next = static_cast<const char*>(bytes);
    // Room is made once: a disk that is full without the held files stays a write error.
    bool roomMade = false;
    while (count > 0) {
        const ssize_t written = calls.write(fd, next, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && !roomMade && RoomMade(errno, makeRoom)) {
            roomMade = true;
            continue;
        }
        // A zero result counts as failure too, since repeating a call that makes no progress might
        // never end.
        if (written <= 0)
            throw EWriteError();
        next += written;
        count -= static_cast<std::size_t>(written);
    }
}

void WriteAllAt(const TFileCalls& calls, int fd, const void* bytes, std::size_t count,
                std::uint64_t offset, const TMakeRoom& makeRoom) {
    const auto* next = static_cast<const char*>(bytes);
    bool roomMade = false;
    while (count > 0) {
        const ssize_t written = calls.pwrite(fd, next, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && !roomMade && RoomMade(errno, makeRoom)) {
            roomMade = true;
            continue;
        }
        if (written <= 0)
            throw EWriteError();
        // Pointer, offset and count move together: if 4 of 10 bytes at offset 100 are taken, the
        // next call writes 6 at 104.
        next += written;
        offset += static_cast<std::uint64_t>(written);
        count -= static_cast<std::size_t>(written);
    }
}

std::size_t ReadAt(int fd, void* bytes, std::size_t count, std::uint64_t offset) {
    auto* next = static_cast<char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(fd, next + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw EReadError();
        // End of file is no error here; TFileStream::ReadBuffer turns the short count into
        // EReadError.
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace tessaro
