#pragma once

// Whole reads and writes on an open descriptor, the loops every file of ours needs: the system
// may move fewer bytes than asked, or be interrupted by a signal before it moves any.

#include <cstddef>
#include <cstdint>

#include "FileCalls.h"

namespace tessaro {

// Where a call finds no space (ENOSPC, EDQUOT), what may free some: true where it freed any, and
// the call that moved nothing is made once more (once for each whole write).
struct TMakeRoom {
    bool (*free)(void* context) = nullptr;
    void* context = nullptr;
    bool operator()() const { return free && free(context); }
};

// Whether a call that failed with `error` is to be made again after `makeRoom`.
bool RoomMade(int error, const TMakeRoom& makeRoom);

// Writes all `count` bytes through `calls`; EWriteError when the file system takes no more.
void WriteAll(const TFileCalls& calls, int fd, const void* bytes, std::size_t count,
              const TMakeRoom& makeRoom = {});

// Writes all `count` bytes at `offset` through `calls`, leaving the descriptor's own position
// where it was; EWriteError when the file system takes no more.
void WriteAllAt(const TFileCalls& calls, int fd, const void* bytes, std::size_t count,
                std::uint64_t offset, const TMakeRoom& makeRoom = {});

// Reads up to `count` bytes from `offset` on and returns how many there were: fewer only at
// the file's end. EReadError when reading fails.
std::size_t ReadAt(int fd, void* bytes, std::size_t count, std::uint64_t offset);

}  // namespace tessaro
