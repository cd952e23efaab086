#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessaro {

// The most memory the process may take for its pictures and buffers, unless its main() set
// another limit: the smaller of 4 GiB and half the physical memory.
std::uint64_t MaxBitmapBytes();

// Sets the process's memory limit, shared by all of its conversions (see TMemoryBudget). Meant
// for main(), before the first conversion; a limit below what is held now only makes further
// charges wait or fail.
void SetProcessMemoryLimit(std::uint64_t bytes);
// The process's memory limit.
std::uint64_t ProcessMemoryLimit();
// Applies TESSARO_MEMORY_LIMIT_MIB from the environment, when it is set to a whole number of
// mebibytes (digits only, at least 1), as the process's memory limit; false when it is set to
// anything else, which then changes nothing. For the programs' main(), so that a test or a
// user can hold a run to less memory than the machine would give.
bool ApplyMemoryLimitFromEnvironment();
// What the programs' main() does for memory before anything else: the limit from the
// environment, and blocks of 4 MiB and more (a picture's coefficients, an RLE bitmap) mapped
// from the system and given back to it when freed. Without that, the C library lets the
// threshold grow with the blocks freed, and each converting thread keeps the last picture's
// buffers in its own heap: side by side, the process would hold one picture per thread beyond
// what the budget lets them use at once.
void ConfigureProcessMemory();

// The memory one scope may take, shared by everything it allocates: bitmaps, the codec's pool,
// strips, rows and file buffers. Creating one opens it for the current thread until it is
// destroyed. Budgets nest: a charge counts against the innermost budget and every budget around
// it, up to the one of the process, so a scope never gets more than its parents have left.
//
// Conversions side by side share the process's limit. A charge the process cannot give at once
// waits while another conversion holds memory that it will give back (one that is not waiting
// itself); it fails with the memory error when it is larger than all the process could give
// this conversion, or when every other holder is waiting too, so waits never form a circle.
class TMemoryBudget {
  public:
    explicit TMemoryBudget(std::uint64_t limit = MaxBitmapBytes());
    ~TMemoryBudget();
    TMemoryBudget(const TMemoryBudget&) = delete;
    TMemoryBudget& operator=(const TMemoryBudget&) = delete;

    std::uint64_t Limit() const noexcept;
    std::uint64_t Used() const noexcept;

    // What the current thread's budget and those around it can still give now (what the process
    // has left where none is open), for a library that takes a memory ceiling of its own.
    static std::uint64_t Remaining() noexcept;

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::shared_ptr<State> outer_;
};

// A share of the current thread's budget, taken before the memory is allocated and given back
// when the object ends (or moves its share on). A charge stays with the budget it was taken
// from, so memory handed to another thread is given back to the right budget.
class TMemoryCharge {
  public:
    TMemoryCharge() = default;
    // Takes `bytes`, waiting for them as TMemoryBudget says; EWin32Error (not enough memory)
    // when the budget cannot give them.
    explicit TMemoryCharge(std::uint64_t bytes);
    ~TMemoryCharge();
    TMemoryCharge(TMemoryCharge&& other) noexcept;
    TMemoryCharge& operator=(TMemoryCharge&& other) noexcept;
    TMemoryCharge(const TMemoryCharge&) = delete;
    TMemoryCharge& operator=(const TMemoryCharge&) = delete;

    // Takes `bytes` in place of what this charge held, waiting for them as TMemoryBudget says;
    // false, holding nothing, when the budget cannot give them.
    bool TryTake(std::uint64_t bytes) noexcept;
    std::uint64_t Bytes() const noexcept { return bytes_; }

  private:
    void Release() noexcept;

    std::shared_ptr<TMemoryBudget::State> budget_;
    std::uint64_t bytes_ = 0;
};

// Zeroed memory for a bitmap's pixels, strips and rows, charged to the current memory budget.
// Blocks of a whole picture (an RLE bitmap, the one kind still held whole) are mapped in huge
// pages where the system offers them: their tens of megabytes are otherwise touched 4 KiB at a
// time, which on virtual machines costs about as much as the conversion itself.
class TPixelMemory {
  public:
    TPixelMemory() = default;
    // Null when the budget or the system has no memory to give.
    static TPixelMemory Allocate(std::size_t bytes) noexcept;
    ~TPixelMemory();
    TPixelMemory(TPixelMemory&& other) noexcept;
    TPixelMemory& operator=(TPixelMemory&& other) noexcept;
    TPixelMemory(const TPixelMemory&) = delete;
    TPixelMemory& operator=(const TPixelMemory&) = delete;

    std::uint8_t* Data() const noexcept { return data_; }
    explicit operator bool() const noexcept { return data_ != nullptr; }

  private:
    void Release() noexcept;

    std::uint8_t* data_ = nullptr;
    void* mapping_ = nullptr;  // the whole mapping, when mapped
    std::size_t mappingSize_ = 0;
    TMemoryCharge charge_;
};

}  // namespace tessaro
