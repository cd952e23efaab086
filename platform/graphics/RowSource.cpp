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

TLateTarget::TLateTarget(const std::filesystem::path& path) {
    try {
        target_.emplace(path);
    } catch (const EFCreateError&) {
        error_ = std::current_exception();
    }
}

void TLateTarget::Write(const void* data, std::size_t count) {
    if (error_)
        return;
    try {
        target_->WriteBuffer(data, count);
    } catch (const EWriteError&) {
        error_ = std::current_exception();
    }
}

TTargetFile TLateTarget::Finish() {
    if (error_)
        std::rethrow_exception(error_);
    return std::move(*target_);
}

}  // namespace tessaro
