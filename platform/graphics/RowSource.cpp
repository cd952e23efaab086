#include "platform/graphics/RowSource.h"

#include "platform/system/Exception.h"

namespace tessaro {

std::size_t RowBytes(int width, TPixelFormat format) {
    const auto pixels = static_cast<std::size_t>(width);
    switch (format) {
        case TPixelFormat::pf1bit:
            return (pixels + 7) / 8;
        case TPixelFormat::pf8bit:
            return pixels;
        default:
            return 3 * pixels;
    }
}

TPixelMemory ChargedMemory(std::uint64_t bytes) {
    TPixelMemory memory = TPixelMemory::Allocate(static_cast<std::size_t>(bytes));
    if (!memory && bytes > 0)
        throw EWin32Error(kErrorNotEnoughMemory);
    return memory;
}

}  // namespace tessaro
