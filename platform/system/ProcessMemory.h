#pragma once

// The memory the conversions of a process may take for their pictures and buffers, as two
// values that travel with the work: the process's memory (one limit for every file converted
// side by side), owned by main() or by the batch run, and a conversion's memory (one file's
// share of it), which the readers, the dither and the writers of that file charge.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/system/MemoryLimit.h"

namespace tessaro {

// One limit shared by every conversion that refers to it, and the lock and condition under
// which they charge it. Charges are taken per picture, strip or row, never per pixel, so one
// lock is cheap, and it lets a charge wait for the others consistently.
class TProcessMemory {
  public:
    explicit TProcessMemory(std::uint64_t limit = DefaultMemoryLimit()) : limit_(limit) {}
    TProcessMemory(const TProcessMemory&) = delete;
    TProcessMemory& operator=(const TProcessMemory&) = delete;

    std::uint64_t Limit() const noexcept { return limit_; }
    // What every conversion holds together now.
    std::uint64_t Used() const;

  private:
    friend class TConversionMemory;

    const std::uint64_t limit_;
    mutable std::mutex lock_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
    // What the conversions that wait at the moment hold: memory that will not come back
    // before they get theirs.
    std::uint64_t heldByWaiting_ = 0;
    int waiting_ = 0;  // charges waiting at the moment
};

// One file's memory, charged to the process's. A charge the process cannot give at once waits
// while another conversion holds memory it will give back (one that is not waiting itself). It
// fails when it is larger than all the process could give this conversion, or when every other
// holder is waiting too, so waits never form a circle. Everything charged must be released
// before the conversion's memory ends.
class TConversionMemory {
  public:
    explicit TConversionMemory(TProcessMemory& process) : process_(process) {}
    ~TConversionMemory();
    TConversionMemory(const TConversionMemory&) = delete;
    TConversionMemory& operator=(const TConversionMemory&) = delete;

    // Takes `bytes`, waiting for them as said above; false, taking nothing, when they cannot
    // be had.
    bool TryCharge(std::uint64_t bytes) noexcept;
    // Gives back `bytes` of what this conversion took.
    void Release(std::uint64_t bytes) noexcept;

    // What the process can give now, for a library that takes a memory ceiling of its own.
    std::uint64_t Remaining() const noexcept;
    std::uint64_t Used() const noexcept;

  private:
    void BeginWaiting() noexcept;
    void EndWaiting() noexcept;

    TProcessMemory& process_;
    // Both under the process's lock.
    std::uint64_t used_ = 0;
    int waiting_ = 0;
};

// A share of a conversion's memory, taken before the memory is allocated and given back when
// the object ends (or moves its share on).
class TMemoryCharge {
  public:
    TMemoryCharge() = default;
    // Takes `bytes`; EWin32Error (not enough memory) when the conversion cannot have them.
    TMemoryCharge(TConversionMemory& memory, std::uint64_t bytes);
    ~TMemoryCharge() { Release(); }
    TMemoryCharge(TMemoryCharge&& other) noexcept;
    TMemoryCharge& operator=(TMemoryCharge&& other) noexcept;
    TMemoryCharge(const TMemoryCharge&) = delete;
    TMemoryCharge& operator=(const TMemoryCharge&) = delete;

    // Takes `bytes` of `memory` in place of what this charge held; false, holding nothing,
    // when they cannot be had.
    bool TryTake(TConversionMemory& memory, std::uint64_t bytes) noexcept;
    std::uint64_t Bytes() const noexcept { return bytes_; }

  private:
    void Release() noexcept;

    TConversionMemory* memory_ = nullptr;
    std::uint64_t bytes_ = 0;
};

}  // namespace tessaro
