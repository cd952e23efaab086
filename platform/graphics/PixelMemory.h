#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaro {

// Zeroed memory for a bitmap's pixels and a picture file's bytes. Large blocks are mapped in huge
// pages where the system offers them: a photo's tens of megabytes are otherwise touched 4 KiB at a
// time, and on virtual machines those first touches cost more than decoding the picture.
class PixelMemory {
  public:
    PixelMemory() = default;
    // Null when the system has no memory to give.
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
};

}  // namespace tessaro
