#include "platform/graphics/ReadAhead.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tessaro {
namespace {

// A band small enough to stay in the second-level cache between the helper writing it and the
// consumer reading it, and enough of them that either side may stall briefly without stopping
// the other. Together well under a megabyte whatever the picture's size.
constexpr std::size_t kBandBytes = std::size_t{128} << 10;
constexpr int kBands = 4;

int BandRowsFor(std::size_t rowBytes, int height) {
    const std::size_t rows = rowBytes == 0 ? 1 : kBandBytes / rowBytes;
    return static_cast<int>(
        std::clamp<std::size_t>(rows, 1, static_cast<std::size_t>(std::max(height, 1))));
}

}  // namespace

TReadAhead::TReadAhead(TRowSource& source)
    : source_(source),
      width_(source.Width()),
      height_(source.Height()),
      format_(source.Format()),
      rowBytes_(RowBytes(width_, format_)),
      bandRows_(BandRowsFor(rowBytes_, height_)),
      budget_(TMemoryBudget::Current()) {
    if (source.Empty())
        return;
    bands_.resize(kBands);
    for (TBand& band : bands_)
        band.rows = ChargedMemory(std::uint64_t{rowBytes_} * static_cast<std::uint64_t>(bandRows_));
}

TReadAhead::~TReadAhead() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

const std::vector<TRGBQuad>& TReadAhead::Palette() {
    // Once the helper runs, the source is its alone; the palette was taken before it started.
    if (palette_)
        return *palette_;
    return source_.Palette();
}

void TReadAhead::Start() {
    started_ = true;
    // A source may have to start decoding to know its colour table; that happens here, on the
    // consumer's thread, so that the table never changes while the helper reads.
    if (format_ != TPixelFormat::pf24bit)
        palette_ = &source_.Palette();
    try {
        thread_ = std::thread([this] { Fill(); });
    } catch (const std::system_error&) {
        // Without a second thread the conversion is only slower, not wrong.
        direct_ = true;
    }
}

void TReadAhead::Fill() noexcept {
    const TMemoryBudget::TShared budget(budget_);
    const int bandCount = (height_ + bandRows_ - 1) / bandRows_;
    for (std::int64_t index = 0; index < bandCount; ++index) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || index - released_ < kBands; });
            if (stop_)
                return;
        }
        TBand& band = bands_[static_cast<std::size_t>(index % kBands)];
        const int rows = std::min(bandRows_, height_ - static_cast<int>(index) * bandRows_);
        int count = 0;
        std::exception_ptr error;
        try {
            for (; count < rows && !stop_.load(std::memory_order_relaxed); ++count) {
                std::memcpy(band.rows.Data() + rowBytes_ * static_cast<std::size_t>(count),
                            source_.NextRow(), rowBytes_);
            }
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            band.count = count;
            band.failed = static_cast<bool>(error);
            error_ = error;
            filled_ = index + 1;
        }
        changed_.notify_all();
        if (error)
            return;
    }
}

void TReadAhead::TakeNextBand() {
    std::unique_lock lock(mutex_);
    if (holding_) {
        ++released_;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return filled_ > released_; });
    holding_ = true;
    band_ = &bands_[static_cast<std::size_t>(released_ % kBands)];
    bandNext_ = 0;
}

const std::uint8_t* TReadAhead::NextRow() {
    if (!started_)
        Start();
    if (direct_)
        return source_.NextRow();
    // Rows past the end are the last row again, as sources hand them out.
    if (served_ >= height_)
        return last_;
    if (!band_ || bandNext_ == band_->count) {
        if (band_ && band_->failed)
            std::rethrow_exception(error_);
        TakeNextBand();
        if (band_->count == 0)
            std::rethrow_exception(error_);
    }
    last_ = band_->rows.Data() + rowBytes_ * static_cast<std::size_t>(bandNext_++);
    ++served_;
    return last_;
}

}  // namespace tessaro
