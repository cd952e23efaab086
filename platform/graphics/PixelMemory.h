#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/system/ProcessMemory.h"

namespace tessaro {

// Zeroed memory for a conversion's pixels, strips and rows, charged to its memory. Blocks of a
// whole picture (an RLE picture, the one kind still held whole) are mapped in huge pages where
// the system offers them: their tens of megabytes are otherwise touched 4 KiB at a time, which
// on virtual machines costs about as much as the conversion itself.
class TPixelMemory {
  public:
    TPixelMemory() = default;
    // Null when the conversion or the system has no memory to give.
    static TPixelMemory Allocate(TConversionMemory& memory, std::size_t bytes) noexcept;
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

// Memory for a conversion's rows and buffers; EWin32Error (not enough memory) when the
// conversion cannot have it.
TPixelMemory ChargedMemory(TConversionMemory& memory, std::uint64_t bytes);

}  // namespace tessaro
