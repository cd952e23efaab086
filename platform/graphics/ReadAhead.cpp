#include "platform/graphics/ReadAhead.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tessaro {
namespace {

// A band small enough to stay in the second-level cache between the helper writing it and the
// consumer reading it (larger bands measured slower), and enough of them that either side may
// stall briefly without stopping the other: well under a megabyte whatever the picture's size.
constexpr std::size_t kBandBytes = std::size_t{128} << 10;
constexpr int kDepth = 8;

int BandRowsFor(std::size_t rowBytes, int height) {
    const std::size_t rows = rowBytes == 0 ? 1 : kBandBytes / rowBytes;
    return static_cast<int>(
        std::clamp<std::size_t>(rows, 1, static_cast<std::size_t>(std::max(height, 1))));
}

}  // namespace

TPrefetch::TPrefetch(std::size_t bandBytes, int depth, std::int64_t bands, TFill fill)
    : depth_(depth), bands_(bands), fill_(std::move(fill)), budget_(TMemoryBudget::Current()) {
    buffers_.reserve(static_cast<std::size_t>(depth));
    for (int i = 0; i < depth; ++i)
        buffers_.push_back(ChargedMemory(bandBytes));
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // Without a second thread the conversion is only slower, not wrong.
        direct_ = true;
    }
}

TPrefetch::~TPrefetch() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Waking a thread on the other core costs tens of microseconds on a virtual machine, about as
// much as reading a strip, so neither side is woken for every band: a helper that ran a full
// ring ahead sleeps until half the ring is free again, and a consumer that caught up sleeps
// until half the ring is filled (or the run ended).
void TPrefetch::Run() noexcept {
    const TMemoryBudget::TShared budget(budget_);
    for (std::int64_t index = 0; index < bands_; ++index) {
        {
            std::unique_lock lock(mutex_);
            // Band `taken_ - 1` is still the consumer's; the others are free.
            if (index - taken_ >= depth_ - 1) {
                helperWaits_ = true;
                changed_.wait(lock, [&] { return stop_ || index - taken_ < HalfDepth(); });
                helperWaits_ = false;
            }
            if (stop_)
                return;
        }
        std::exception_ptr error;
        try {
            fill_(index, buffers_[static_cast<std::size_t>(index % depth_)].Data());
        } catch (...) {
            error = std::current_exception();
        }
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            error_ = error;
            filled_ = index + 1;
            // As the consumer's condition in Next(), for its band taken_ - 1.
            wake = consumerWaits_ &&
                   (error || filled_ == bands_ || filled_ - (taken_ - 1) >= HalfDepth());
        }
        if (wake)
            changed_.notify_all();
        if (error)
            return;
    }
}

TPrefetch::TBand TPrefetch::Next() {
    const std::int64_t index = taken_;
    TBand band{buffers_[static_cast<std::size_t>(index % depth_)].Data(), nullptr};
    if (direct_) {
        ++taken_;
        try {
            fill_(index, band.data);
        } catch (...) {
            band.error = std::current_exception();
        }
        return band;
    }
    std::unique_lock lock(mutex_);
    ++taken_;
    if (helperWaits_ && filled_ - taken_ < HalfDepth())
        changed_.notify_all();
    if (filled_ <= index) {
        consumerWaits_ = true;
        changed_.wait(lock, [&] {
            return filled_ > index &&
                   (error_ || filled_ == bands_ || filled_ - index >= HalfDepth());
        });
        consumerWaits_ = false;
    }
    if (filled_ == index + 1)
        band.error = error_;
    return band;
}

TReadAhead::TReadAhead(TRowSource& source)
    : source_(source),
      width_(source.Width()),
      height_(source.Height()),
      format_(source.Format()),
      rowBytes_(RowBytes(width_, format_)),
      bandRows_(BandRowsFor(rowBytes_, height_)),
      filledRows_(kDepth, 0) {}

TReadAhead::~TReadAhead() = default;

const std::vector<TRGBQuad>& TReadAhead::Palette() {
    // Once the helper runs, the source is its alone; the palette was taken before it started.
    if (palette_)
        return *palette_;
    return source_.Palette();
}

void TReadAhead::FillBand(std::int64_t index, std::uint8_t* buffer) {
    const int rows = std::min<int>(bandRows_, height_ - static_cast<int>(index) * bandRows_);
    int& count = filledRows_[static_cast<std::size_t>(index % kDepth)];
    for (count = 0; count < rows; ++count)
        std::memcpy(buffer + rowBytes_ * static_cast<std::size_t>(count), source_.NextRow(),
                    rowBytes_);
}

const std::uint8_t* TReadAhead::NextRow() {
    // Rows past the end are the last row again, as sources hand them out.
    if (served_ >= height_)
        return last_;
    if (!prefetch_) {
        // A source may have to start decoding to know its colour table; that happens here, on
        // the consumer's thread, so that the table never changes while the helper reads.
        if (format_ != TPixelFormat::pf24bit)
            palette_ = &source_.Palette();
        const std::int64_t bands = (height_ + bandRows_ - 1) / bandRows_;
        prefetch_.emplace(
            rowBytes_ * static_cast<std::size_t>(bandRows_), kDepth, bands,
            [this](std::int64_t index, std::uint8_t* buffer) { FillBand(index, buffer); });
    }
    if (!band_ || bandNext_ == bandCount_) {
        if (error_)
            std::rethrow_exception(error_);
        const std::int64_t index = served_ / bandRows_;
        const TPrefetch::TBand band = prefetch_->Next();
        band_ = band.data;
        bandCount_ = filledRows_[static_cast<std::size_t>(index % kDepth)];
        bandNext_ = 0;
        error_ = band.error;
        if (bandCount_ == 0 && error_)
            std::rethrow_exception(error_);
    }
    last_ = band_ + rowBytes_ * static_cast<std::size_t>(bandNext_++);
    ++served_;
    return last_;
}

}  // namespace tessaro
