#pragma once

// Reading ahead on a second core: while the consumer (an encoder, the dither) works on one band
// of rows, a helper thread fills the next bands (a bitmap's strips from the kernel, rows from
// the JPEG decoder). A conversion alone on the machine so uses a core that would otherwise stay
// idle; a batch that keeps every core busy gains nothing by it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/graphics/PixelMemory.h"
#include "platform/graphics/RowSource.h"

namespace tessaro {

// Whether the conversion of one file may use a second core: a batch converting files side by
// side keeps one file per core and says No.
enum class TSpareCore : bool { No, Yes };

// A numbered run of bands filled in order on a helper thread, at most a few ahead of the
// consumer, who takes them in the same order. The buffers are charged to the memory budget of
// the thread that makes this object, and so is what the fill allocates on the helper.
class TPrefetch {
  public:
    // Fills band `index` into `buffer` (of the band size); it may raise, and ends the run then.
    using TFill = std::function<void(std::int64_t index, std::uint8_t* buffer)>;

    // EWin32Error when the budget cannot give `depth` buffers of `bandBytes`. The helper starts
    // here; where no thread can be started, Next() fills each band itself.
    TPrefetch(std::size_t bandBytes, int depth, std::int64_t bands, TFill fill);
    // Stops the helper and waits for it, whatever state the filling is in.
    ~TPrefetch();
    TPrefetch(const TPrefetch&) = delete;
    TPrefetch& operator=(const TPrefetch&) = delete;

    struct TBand {
        std::uint8_t* data = nullptr;
        // What the fill raised for this band, which it filled only as far as it got; there is
        // no band after it.
        std::exception_ptr error;
    };

    // The next band, giving back the one before; valid until the next call. Not past the last
    // band nor past a failed one.
    TBand Next();

  private:
    void Run() noexcept;
    std::int64_t HalfDepth() const { return (depth_ + 1) / 2; }

    const int depth_;
    const std::int64_t bands_;
    const TFill fill_;
    std::shared_ptr<TMemoryBudget::State> budget_;
    std::vector<PixelMemory> buffers_;

    // Shared with the helper, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t filled_ = 0;
    std::int64_t taken_ = 0;
    // The fill's error, for band filled_ - 1.
    std::exception_ptr error_;
    std::atomic<bool> stop_{false};
    bool helperWaits_ = false;
    bool consumerWaits_ = false;

    bool direct_ = false;
    // Last, so that the helper starts only once everything it uses is in place.
    std::thread thread_;
};

// A row source read ahead by a TPrefetch in bands of whole rows.
class TReadAhead final : public TRowSource {
  public:
    // Takes the source's size and form; reading starts with the first row, and from then on
    // only the helper thread touches the source, which must outlive this object.
    explicit TReadAhead(TRowSource& source);
    ~TReadAhead() override;
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    TPixelFormat Format() const override { return format_; }
    const std::vector<TRGBQuad>& Palette() override;
    // The source's rows in order. An error the source raised on the helper thread is raised
    // here at the row where it happened, after every row before it.
    const std::uint8_t* NextRow() override;

  private:
    void FillBand(std::int64_t index, std::uint8_t* buffer);

    TRowSource& source_;
    const int width_;
    const int height_;
    const TPixelFormat format_;
    const std::size_t rowBytes_;
    const int bandRows_;
    const std::vector<TRGBQuad>* palette_ = nullptr;
    // Rows the helper filled into each buffer, for the band that failed part way.
    std::vector<int> filledRows_;

    std::uint8_t* band_ = nullptr;
    int bandCount_ = 0;
    int bandNext_ = 0;
    int served_ = 0;
    const std::uint8_t* last_ = nullptr;
    std::exception_ptr error_;
    std::optional<TPrefetch> prefetch_;
};

}  // namespace tessaro
