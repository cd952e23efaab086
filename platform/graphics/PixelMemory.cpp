#include "platform/graphics/PixelMemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

namespace tessaro {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the block comes from the heap; mapping it would cost more than it saves.
constexpr std::size_t kMappedFrom = kHugePage;

std::size_t RoundUp(std::size_t value, std::size_t unit) {
    return (value + unit - 1) / unit * unit;
}

}  // namespace

PixelMemory PixelMemory::Allocate(std::size_t bytes) noexcept {
    PixelMemory memory;
    if (bytes < kMappedFrom) {
        memory.data_ = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
        return memory;
    }
    // One huge page more than needed, so the block can start on a huge-page boundary.
    const std::size_t size = RoundUp(bytes, kHugePage) + kHugePage;
    void* mapping =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return memory;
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
      mappingSize_(std::exchange(other.mappingSize_, 0)) {}

PixelMemory& PixelMemory::operator=(PixelMemory&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingSize_ = std::exchange(other.mappingSize_, 0);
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
}

}  // namespace tessaro
