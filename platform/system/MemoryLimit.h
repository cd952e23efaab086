#pragma once

// The limit of the process's memory (ProcessMemory.h) as the programs' main() sets it: the
// default, what TESSARO_MEMORY_LIMIT_MIB asks for, and how the C library hands freed memory
// back.

#include <cstdint>
#include <optional>
#include <string>

namespace tessaro {

// The limit where nobody sets a smaller one: the smaller of 4 GiB and half the physical memory.
std::uint64_t DefaultMemoryLimit();

// The limit TESSARO_MEMORY_LIMIT_MIB sets, in whole mebibytes (digits only, from 1 to the
// default limit); the default limit where the variable is unset, nothing where it holds
// anything else. For the programs' main(), so that a test or a user can hold a run to less
// memory than the machine would give.
std::optional<std::uint64_t> MemoryLimitFromEnvironment();
// The German message for a TESSARO_MEMORY_LIMIT_MIB that MemoryLimitFromEnvironment refuses.
std::string MemoryLimitUsage();

// Whether the process has the room a failure needs to be reported. A run ends with the memory
// message when an allocation fails, but throwing that failure takes memory too: the C++ library
// sets a small reserve aside for it before main(), and where even that could not be had, any
// failed allocation would end the process by std::terminate. So main() first asks for a block
// larger than that reserve and gives it back: where that works, the reserve was had as well.
// For the programs' main(), before anything else allocates.
bool HasRoomToStart() noexcept;
// Writes the memory message ("Fehler von Win32. Code: 8." and its text) to standard error
// without allocating, for a process that has no room to start.
void WriteNoRoomToStart() noexcept;

// Makes the C library map blocks of 4 MiB and more (a picture's coefficients, an RLE picture)
// from the system and give them back when freed. Without it the threshold grows with the blocks
// freed, and each converting thread keeps the last picture's buffers in its own heap: side by
// side, the process would hold one picture per thread beyond what its limit lets them use at
// once. Smaller blocks stay in the heap between files: a thread's heap is given back to the
// system only when more than 8 MiB of it is free, and grows by at least 1 MiB, so that a batch of
// small files does not hand the same few hundred KiB back and take them again for every file
// (each time costing every core a TLB flush and the pages their faults). For the programs' main().
void ConfigureAllocator();

}  // namespace tessaro
