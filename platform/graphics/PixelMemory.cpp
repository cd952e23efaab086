#include "platform/graphics/PixelMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

#include "platform/system/Exception.h"

namespace tessaro {
namespace {

constexpr std::uint64_t kFourGiB = std::uint64_t{4} << 30;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the block comes from the heap; mapping it would cost more than it saves.
constexpr std::size_t kMappedFrom = kHugePage;

std::size_t RoundUp(std::size_t value, std::size_t unit) {
    return (value + unit - 1) / unit * unit;
}

}  // namespace

std::uint64_t MaxBitmapBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return kFourGiB;
    return std::min(kFourGiB,
                    static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2);
}

struct TMemoryBudget::State {
    explicit State(std::uint64_t bytes) : limit(bytes) {}

    // Adds `bytes` unless that would pass the limit; several threads may share one budget.
    bool Take(std::uint64_t bytes) noexcept {
        std::uint64_t current = used.load(std::memory_order_relaxed);
        do {
            if (bytes > limit || current > limit - bytes)
                return false;
        } while (!used.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed));
        return true;
    }
    void Give(std::uint64_t bytes) noexcept { used.fetch_sub(bytes, std::memory_order_relaxed); }

    const std::uint64_t limit;
    std::atomic<std::uint64_t> used{0};
};

namespace {

thread_local std::shared_ptr<TMemoryBudget::State> currentBudget;

}  // namespace

TMemoryBudget::TMemoryBudget(std::uint64_t limit)
    : state_(std::make_shared<State>(limit)), outer_(std::move(currentBudget)) {
    currentBudget = state_;
}

TMemoryBudget::~TMemoryBudget() {
    currentBudget = std::move(outer_);
}

std::uint64_t TMemoryBudget::Limit() const noexcept {
    return state_->limit;
}

std::uint64_t TMemoryBudget::Used() const noexcept {
    return state_->used.load(std::memory_order_relaxed);
}

std::uint64_t TMemoryBudget::Remaining() noexcept {
    if (!currentBudget)
        return MaxBitmapBytes();
    const std::uint64_t used = currentBudget->used.load(std::memory_order_relaxed);
    return used < currentBudget->limit ? currentBudget->limit - used : 0;
}

TMemoryCharge::TMemoryCharge(std::uint64_t bytes) {
    if (!TryTake(bytes))
        throw EWin32Error(kErrorNotEnoughMemory);
}

TMemoryCharge::~TMemoryCharge() {
    Release();
}

TMemoryCharge::TMemoryCharge(TMemoryCharge&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

TMemoryCharge& TMemoryCharge::operator=(TMemoryCharge&& other) noexcept {
    if (this != &other) {
        Release();
        budget_ = std::move(other.budget_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool TMemoryCharge::TryTake(std::uint64_t bytes) noexcept {
    Release();
    if (!currentBudget)
        return bytes <= MaxBitmapBytes();
    if (!currentBudget->Take(bytes))
        return false;
    budget_ = currentBudget;
    bytes_ = bytes;
    return true;
}

void TMemoryCharge::Release() noexcept {
    if (budget_)
        budget_->Give(bytes_);
    budget_.reset();
    bytes_ = 0;
}

PixelMemory PixelMemory::Allocate(std::size_t bytes) noexcept {
    PixelMemory memory;
    if (!memory.charge_.TryTake(bytes))
        return memory;
    if (bytes < kMappedFrom) {
        memory.data_ = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
        if (!memory.data_)
            memory.charge_ = TMemoryCharge();
        return memory;
    }
    // One huge page more than needed, so the block can start on a huge-page boundary.
    const std::size_t size = RoundUp(bytes, kHugePage) + kHugePage;
    void* mapping =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        memory.charge_ = TMemoryCharge();
        return memory;
    }
    const auto start = RoundUp(reinterpret_cast<std::uintptr_t>(mapping), kHugePage);
    ::madvise(reinterpret_cast<void*>(start), RoundUp(bytes, kHugePage), MADV_HUGEPAGE);
    memory.mapping_ = mapping;
    memory.mappingSize_ = size;
    memory.data_ = reinterpret_cast<std::uint8_t*>(start);
    return memory;
}

PixelMemory::~PixelMemory() {
    Release();
}

PixelMemory::PixelMemory(PixelMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)),
      charge_(std::move(other.charge_)) {}

PixelMemory& PixelMemory::operator=(PixelMemory&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingSize_ = std::exchange(other.mappingSize_, 0);
        charge_ = std::move(other.charge_);
    }
    return *this;
}

void PixelMemory::Release() noexcept {
    if (mapping_) {
        ::munmap(mapping_, mappingSize_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    mapping_ = nullptr;
    mappingSize_ = 0;
    charge_ = TMemoryCharge();
}

}  // namespace tessaro
