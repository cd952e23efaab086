#pragma once

// A row source read ahead on a thread of its own: while the consumer (an encoder, the dither)
// works on one band of rows, a helper thread pulls the next bands out of the source (a bitmap's
// strips from the kernel, the JPEG decoder). A conversion alone on the machine so uses a core
// that would otherwise stay idle; a batch that keeps every core busy gains nothing by it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/graphics/PixelMemory.h"
#include "platform/graphics/RowSource.h"

namespace tessaro {

// Whether the conversion of one file may use a second core: a batch converting files side by
// side keeps one file per core and says No.
enum class TSpareCore : bool { No, Yes };

class TReadAhead final : public TRowSource {
  public:
    // Takes the source's size and form and charges its bands to the current memory budget
    // (EWin32Error when it cannot give them); reading starts with the first row. From then on
    // only the helper thread touches the source, which must outlive this object.
    explicit TReadAhead(TRowSource& source);
    // Stops the helper thread and waits for it, whatever state the reading is in.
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
    struct TBand {
        PixelMemory rows;
        int count = 0;        // rows filled
        bool failed = false;  // the source raised after `count` rows
    };

    void Start();
    void Fill() noexcept;
    void TakeNextBand();

    TRowSource& source_;
    const int width_;
    const int height_;
    const TPixelFormat format_;
    const std::size_t rowBytes_;
    const int bandRows_;
    const std::vector<TRGBQuad>* palette_ = nullptr;
    std::shared_ptr<TMemoryBudget::State> budget_;
    std::vector<TBand> bands_;

    // Shared with the helper thread, under mutex_: bands filled and bands given back.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t filled_ = 0;
    std::int64_t released_ = 0;
    std::exception_ptr error_;
    std::atomic<bool> stop_{false};

    // The consumer's side.
    bool started_ = false;
    bool direct_ = false;  // no thread could be started: rows come straight from the source
    bool holding_ = false;
    TBand* band_ = nullptr;
    int bandNext_ = 0;
    int served_ = 0;
    const std::uint8_t* last_ = nullptr;

    // Last, so that the helper starts only once everything it uses is in place.
    std::thread thread_;
};

}  // namespace tessaro
