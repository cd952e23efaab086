/*
 * Hands out zeroed blocks, each tied to a charge on the conversion's memory that is taken before
 * the block exists. Small blocks come from calloc, larger ones from an anonymous mapping, and
 * mapping_ alone records which way a block must be freed. Moves pass block and charge on together,
 * leaving the source empty.
 */
#include "platform/graphics/PixelMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/system/CheckedSize.h"
#include "platform/system/Exception.h"

namespace tessaro {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the block comes from the heap; mapping it would cost more than it saves.
constexpr std::size_t kMappedFrom = kHugePage;

}  // namespace

TPixelMemory TPixelMemory::Allocate(TConversionMemory& memory, std::size_t bytes) noexcept {
    TPixelMemory pixels;
    if (!pixels.charge_.TryTake(memory, bytes))
        return pixels;
    if (bytes < kMappedFrom) {
        // Asking for at least one byte keeps a request for zero from returning null, which callers
        // would read as failure.
        pixels.data_ = static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(bytes, 1), 1));
        if (!pixels.data_)
            pixels.charge_ = TMemoryCharge();
        return pixels;
    }
    // One huge page more than needed, so the block can start on a huge-page boundary.
    const std::optional<std::size_t> size =
        (TCheckedSizeT(bytes).RoundedUpTo(kHugePage) + kHugePage).Get();
    void* const mapping =
        size ? ::mmap(nullptr, *size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
             : MAP_FAILED;
    if (!size || mapping == MAP_FAILED) {
        pixels.charge_ = TMemoryCharge();
        return pixels;
    }
    const std::size_t mappingSize = *size;
    // Rounds the mapping's address up to a huge-page boundary. For 5 MiB the mapping is 8 MiB: at
    // most 2 MiB are skipped, so 6 MiB remain from start on. The advice may fail harmlessly,
    // leaving ordinary pages.
    const auto start = reinterpret_cast<std::uintptr_t>(mapping) / kHugePage * kHugePage +
                       (reinterpret_cast<std::uintptr_t>(mapping) % kHugePage ? kHugePage : 0);
    ::madvise(reinterpret_cast<void*>(start), mappingSize - kHugePage, MADV_HUGEPAGE);
    pixels.mapping_ = mapping;
    pixels.mappingSize_ = mappingSize;
    pixels.data_ = reinterpret_cast<std::uint8_t*>(start);
    return pixels;
}

TPixelMemory::~TPixelMemory() {
    Release();
}

TPixelMemory::TPixelMemory(TPixelMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)),
      charge_(std::move(other.charge_)) {}

TPixelMemory& TPixelMemory::operator=(TPixelMemory&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingSize_ = std::exchange(other.mappingSize_, 0);
        charge_ = std::move(other.charge_);
    }
    return *this;
}

void TPixelMemory::Release() noexcept {
    // A mapped block's data_ may lie past the mapping's start, so the unmapping needs the address
    // and size mmap dealt in.
    if (mapping_) {
        ::munmap(mapping_, mappingSize_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    mapping_ = nullptr;
    mappingSize_ = 0;
    // Comes after the freeing, so the bytes stay charged while the block exists.
    charge_ = TMemoryCharge();
}

TPixelMemory ChargedMemory(TConversionMemory& memory, std::uint64_t bytes) {
    TPixelMemory pixels = TPixelMemory::Allocate(memory, static_cast<std::size_t>(bytes));
    // An empty request never throws.
    if (!pixels && bytes > 0)
        throw EWin32Error(kErrorNotEnoughMemory);
    return pixels;
}

}  // namespace tessaro
