#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessaro {

// The most memory one conversion may take for its pictures and buffers: the smaller of 4 GiB
// and half the physical memory.
std::uint64_t MaxBitmapBytes();

// The memory one conversion may take, shared by everything it allocates: bitmaps, the codec's
// pool, strips, rows and file buffers. Creating one opens it for the current thread until it is
// destroyed; budgets nest, the innermost one counts. Where no budget is open, each allocation is
// held to MaxBitmapBytes() on its own.
class TMemoryBudget {
  public:
    explicit TMemoryBudget(std::uint64_t limit = MaxBitmapBytes());
    ~TMemoryBudget();
    TMemoryBudget(const TMemoryBudget&) = delete;
    TMemoryBudget& operator=(const TMemoryBudget&) = delete;

    std::uint64_t Limit() const noexcept;
    std::uint64_t Used() const noexcept;

    // What the current thread's budget can still give (MaxBitmapBytes() where none is open),
    // for a library that takes a memory ceiling of its own.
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
    // Takes `bytes`; EWin32Error (not enough memory) when the budget cannot give them.
    explicit TMemoryCharge(std::uint64_t bytes);
    ~TMemoryCharge();
    TMemoryCharge(TMemoryCharge&& other) noexcept;
    TMemoryCharge& operator=(TMemoryCharge&& other) noexcept;
    TMemoryCharge(const TMemoryCharge&) = delete;
    TMemoryCharge& operator=(const TMemoryCharge&) = delete;

    // Takes `bytes` in place of what this charge held; false, holding nothing, when the budget
    // cannot give them.
    bool TryTake(std::uint64_t bytes) noexcept;
    std::uint64_t Bytes() const noexcept { return bytes_; }

  private:
    void Release() noexcept;

    std::shared_ptr<TMemoryBudget::State> budget_;
    std::uint64_t bytes_ = 0;
};

// Zeroed memory for a bitmap's pixels and a picture file's bytes, charged to the current
// memory budget. Large blocks are mapped in huge pages where the system offers them: a photo's
// tens of megabytes are otherwise touched 4 KiB at a time, and on virtual machines those first
// touches cost more than decoding the picture.
class PixelMemory {
  public:
    PixelMemory() = default;
    // Null when the budget or the system has no memory to give.
    static PixelMemory Allocate(std::size_t bytes) noexcept;
    ~PixelMemory();
    PixelMemory(PixelMemory&& other) noexcept;
    PixelMemory& operator=(PixelMemory&& other) noexcept;
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;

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
