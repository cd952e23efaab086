/*
 * Checks a row source's format against what its consumer accepts, and computes the unpadded byte
 * length of one row.
 */
#include "platform/graphics/RowSource.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/system/Exception.h"

namespace tessaro {

void RequireFormat(const TRowSource& source, std::initializer_list<TPixelFormat> taken,
                   const char* consumer) {
    if (std::find(taken.begin(), taken.end(), source.Format()) == taken.end())
        throw std::logic_error(std::string(consumer) + ": rows of a format it does not take");
}

std::size_t RowBytes(int width, TPixelFormat format) {
    // Widened before the arithmetic, so 3 * pixels cannot overflow int; width must not be
    // negative.
    const auto pixels = static_cast<std::size_t>(width);
    switch (format) {
        case TPixelFormat::pf1bit:
            // A partly filled last byte counts whole: 10 pixels take 17 / 8 = 2 bytes.
            return (pixels + 7) / 8;
        case TPixelFormat::pf8bit:
            return pixels;
        default:
            return 3 * pixels;
    }
}

}  // namespace tessaro
