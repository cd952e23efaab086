#pragma once

// Whole reads and writes on an open descriptor, the loops every file of ours needs: the system
// may move fewer bytes than asked, or be interrupted by a signal before it moves any.

#include <cstddef>
#include <cstdint>

#include "FileCalls.h"

namespace tessaro {

// Writes all `count` bytes through `calls`; EWriteError when the file system takes no more.
void WriteAll(const TFileCalls& calls, int fd, const void* bytes, std::size_t count);

// Writes all `count` bytes at `offset` through `calls`, leaving the descriptor's own position
// where it was; EWriteError when the file system takes no more.
void WriteAllAt(const TFileCalls& calls, int fd, const void* bytes, std::size_t count,
                std::uint64_t offset);

// Reads up to `count` bytes from `offset` on and returns how many there were: fewer only at
// the file's end. EReadError when reading fails.
std::size_t ReadAt(int fd, void* bytes, std::size_t count, std::uint64_t offset);

}  // namespace tessaro
