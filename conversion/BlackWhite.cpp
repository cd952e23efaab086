#include "conversion/BlackWhite.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tessaro::conversion {
namespace {

// SplitMix64, to spread any seed (also 0) over the generator's state.
std::uint64_t Mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// The sixteen values of one word: value 2k sits in the low half of byte k, value 2k + 1 in its
// high half.
void SpreadWord(std::uint64_t word, std::uint8_t* values) {
    const std::uint64_t even = word & 0x0F0F0F0F0F0F0F0Full;
    const std::uint64_t odd = (word >> 4) & 0x0F0F0F0F0F0F0F0Full;
#ifdef __SSE2__
    const __m128i interleaved = _mm_unpacklo_epi8(_mm_set_epi64x(0, static_cast<long long>(even)),
                                                  _mm_set_epi64x(0, static_cast<long long>(odd)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values), interleaved);
#else
    for (int k = 0; k < 8; ++k) {
        values[2 * k] = static_cast<std::uint8_t>(even >> (8 * k));
        values[2 * k + 1] = static_cast<std::uint8_t>(odd >> (8 * k));
    }
#endif
}

// The thirty-two values of two words, the first word's first, each spread as SpreadWord does:
// one pass of the vector unit for both halves where the processor has SSE2.
void SpreadTwoWords(std::uint64_t first, std::uint64_t second, std::uint8_t* values) {
#ifdef __SSE2__
    const __m128i words =
        _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
    const __m128i lowHalves = _mm_set1_epi8(0x0F);
    const __m128i even = _mm_and_si128(words, lowHalves);
    const __m128i odd = _mm_and_si128(_mm_srli_epi64(words, 4), lowHalves);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values), _mm_unpacklo_epi8(even, odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 16), _mm_unpackhi_epi8(even, odd));
#else
    SpreadWord(first, values);
    SpreadWord(second, values + 16);
#endif
}

// One step of the generator's state, xorshift64 with shifts 12, 25, 27.
std::uint64_t Step(std::uint64_t state) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state;
}

// A 64 x 64 matrix over the two-element field, column j the image of bit j.
using TBitMatrix = std::array<std::uint64_t, 64>;

std::uint64_t Apply(const TBitMatrix& matrix, std::uint64_t vector) {
    std::uint64_t image = 0;
    for (; vector != 0; vector &= vector - 1)
        image ^= matrix[static_cast<std::size_t>(std::countr_zero(vector))];
    return image;
}

// The step's matrix raised to 1, 2, 4, ... 2^63: a jump over any number of steps is a product
// of at most 64 of them. Each power is made the first time a jump needs it, so a jump over
// 2^k steps costs the k powers it uses and never the rest (all 64 take about 0.2 ms).
class TStepPowers {
  public:
    const TBitMatrix& Power(std::size_t level) {
        if (level >= made_.load(std::memory_order_acquire))
            MakeUpTo(level);
        return powers_[level];
    }

  private:
    void MakeUpTo(std::size_t level) {
        const std::lock_guard lock(mutex_);
        std::size_t made = made_.load(std::memory_order_relaxed);
        for (; made <= level; ++made)
            for (std::size_t bit = 0; bit < 64; ++bit)
                powers_[made][bit] = made == 0 ? Step(std::uint64_t{1} << bit)
                                               : Apply(powers_[made - 1], powers_[made - 1][bit]);
        made_.store(made, std::memory_order_release);
    }

    std::array<TBitMatrix, 64> powers_{};
    std::atomic<std::size_t> made_{0};  // powers_[0, made_) are complete
    std::mutex mutex_;
};

TStepPowers& StepPowers() {
    static TStepPowers powers;
    return powers;
}

// Whether the dither's source hands out table rows; the dither takes those and true colour.
bool TakesTableRows(const TRowSource& source) {
    RequireFormat(source, {TPixelFormat::pf24bit, TPixelFormat::pf8bit}, "TBlackWhiteDither");
    return source.Format() == TPixelFormat::pf8bit;
}

}  // namespace

TDitherRandom::TDitherRandom(std::uint64_t seed) : state_(Mix(seed) | 1) {}

namespace {

// The state `steps` steps after `state`.
std::uint64_t Jump(std::uint64_t state, std::uint64_t steps) {
    TStepPowers& powers = StepPowers();
    for (std::size_t level = 0; level < 64 && (steps >> level) != 0; ++level)
        if (((steps >> level) & 1) != 0)
            state = Apply(powers.Power(level), state);
    return state;
}

constexpr std::uint64_t kOutputFactor = 0x2545F4914F6CDD1Dull;

// Side by side, four streams hide the latency of each one's steps, and fill the four 64-bit
// lanes of an AVX2 register.
constexpr std::size_t kStreams = 4;
using TStreamStates = std::array<std::uint64_t, kStreams>;

// Stream i draws the words [i * perStream, (i + 1) * perStream) of the stretch, from states[i],
// and spreads word k to room + 16 k.
void DrawStreams(TStreamStates states, std::size_t perStream, std::uint8_t* room) {
    for (std::size_t k = 0; k < perStream; ++k)
        for (std::size_t i = 0; i < kStreams; ++i) {
            states[i] = Step(states[i]);
            SpreadWord(states[i] * kOutputFactor, room + 16 * (i * perStream + k));
        }
}

#if defined(__x86_64__) || defined(__i386__)
#define TESSARO_DRAW_AVX2 1

// The same with the four states in one register. AVX2 has no 64-bit multiply, so the low half
// of the product is put together from three 32-bit ones; the high halves of the cross products
// fall out of the 64 bits kept.
__attribute__((target("avx2"))) void DrawStreamsAvx2(const TStreamStates& states,
                                                     std::size_t perStream, std::uint8_t* room) {
    __m256i state = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(states.data()));
    const __m256i factorLow =
        _mm256_set1_epi64x(static_cast<long long>(kOutputFactor & 0xFFFFFFFF));
    const __m256i factorHigh = _mm256_set1_epi64x(static_cast<long long>(kOutputFactor >> 32));
    const __m256i lowHalves = _mm256_set1_epi8(0x0F);
    std::uint8_t* const out0 = room;
    std::uint8_t* const out1 = room + 16 * perStream;
    std::uint8_t* const out2 = room + 32 * perStream;
    std::uint8_t* const out3 = room + 48 * perStream;
    for (std::size_t k = 0; k < perStream; ++k) {
        state = _mm256_xor_si256(state, _mm256_srli_epi64(state, 12));
        state = _mm256_xor_si256(state, _mm256_slli_epi64(state, 25));
        state = _mm256_xor_si256(state, _mm256_srli_epi64(state, 27));
        const __m256i cross =
            _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(state, 32), factorLow),
                             _mm256_mul_epu32(state, factorHigh));
        const __m256i word =
            _mm256_add_epi64(_mm256_mul_epu32(state, factorLow), _mm256_slli_epi64(cross, 32));
        const __m256i even = _mm256_and_si256(word, lowHalves);
        const __m256i odd = _mm256_and_si256(_mm256_srli_epi64(word, 4), lowHalves);
        // Per 128-bit half: the low unpack spreads its first word, the high one its second.
        const __m256i firstWords = _mm256_unpacklo_epi8(even, odd);   // streams 0 and 2
        const __m256i secondWords = _mm256_unpackhi_epi8(even, odd);  // streams 1 and 3
        const std::size_t at = 16 * k;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out0 + at), _mm256_castsi256_si128(firstWords));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out1 + at),
                         _mm256_castsi256_si128(secondWords));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out2 + at),
                         _mm256_extracti128_si256(firstWords, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out3 + at),
                         _mm256_extracti128_si256(secondWords, 1));
    }
}
#endif

}  // namespace

TDitherRandom TDitherRandom::At(std::uint64_t seed, std::uint64_t values) {
    TDitherRandom random(seed);
    random.state_ = Jump(random.state_, values / 16);
    // Inside a word, its values already handed out are dropped, as Fill leaves them.
    const auto used = static_cast<int>(values % 16);
    if (used > 0) {
        random.pending_ = random.NextWord() >> (4 * used);
        random.pendingCount_ = 16 - used;
    }
    return random;
}

std::uint64_t TDitherRandom::NextWord() {
    state_ = Step(state_);
    return state_ * kOutputFactor;
}

void TDitherRandom::Fill(std::uint8_t* values, std::size_t count) {
    for (; count > 0 && pendingCount_ > 0; --count, --pendingCount_, pending_ >>= 4)
        *values++ = pending_ & 0xF;
    for (; count >= 32; count -= 32, values += 32) {
        // Drawn one after the other: the order of a call's arguments is not fixed.
        const std::uint64_t first = NextWord();
        const std::uint64_t second = NextWord();
        SpreadTwoWords(first, second, values);
    }
    for (; count >= 16; count -= 16, values += 16)
        SpreadWord(NextWord(), values);
    if (count > 0) {
        pending_ = NextWord();
        pendingCount_ = 16;
        for (; count > 0; --count, --pendingCount_, pending_ >>= 4)
            *values++ = pending_ & 0xF;
    }
}

std::size_t TDitherRandom::DrawRoom(std::size_t count) {
    // Up to 15 values of the first word lie before the first one asked for, up to 15 behind the
    // last one in its word, and the last stream draws up to kStreams - 1 words past the end.
    return count + 16 * (kStreams + 1);
}

const std::uint8_t* TDitherRandom::Draw(std::uint64_t seed, std::uint64_t first, std::size_t count,
                                        std::uint8_t* room, TDitherPath path) {
    const auto skipped = static_cast<std::size_t>(first % 16);
    const std::size_t words = (skipped + count + 15) / 16;
    const std::size_t perStream = (words + kStreams - 1) / kStreams;
    TStreamStates states{};
    states[0] = At(seed, first - skipped).state_;
    for (std::size_t i = 1; i < kStreams; ++i)
        states[i] = Jump(states[i - 1], perStream);
#ifdef TESSARO_DRAW_AVX2
    if (path == TDitherPath::Avx2) {
        DrawStreamsAvx2(states, perStream, room);
        return room + skipped;
    }
#endif
    (void)path;
    DrawStreams(states, perStream, room);
    return room + skipped;
}

std::uint64_t ClockSeed() {
    static std::atomic<std::uint64_t> calls{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) ^
           Mix(calls++);
}

// Bands of rows read and dithered side by side: worker threads each take the next band, read it
// from the source into a buffer of their own (so the file system's copy is the only one), draw
// from where that band's draws begin and leave its packed rows in one of a ring of slots; the
// consumer takes the slots in order. A slot is taken for a new band only once the consumer has
// moved past the band it held, so a few bands are all the memory, whatever the picture's size.
class TBlackWhiteDither::TBands {
  public:
    TBands(const TRowBands& source, std::size_t width, int height, std::uint64_t seed,
           TDitherPath path, int workers, TConversionMemory& memory)
        : source_(source),
          width_(width),
          height_(height),
          rowBytes_(RowBytes(static_cast<int>(width), TPixelFormat::pf1bit)),
          seed_(seed),
          path_(path) {
        // A band fits into the processor's second-level cache beside the rows it becomes.
        constexpr std::size_t kBandBytes = std::size_t{256} << 10;
        // What a row adds to a band's buffer, beside what every band needs.
        const std::size_t rowBytes = source.BandBytes(2) - source.BandBytes(1);
        bandRows_ = static_cast<int>(std::clamp<std::size_t>(
            kBandBytes / std::max<std::size_t>(rowBytes, 1), 1, static_cast<std::size_t>(height)));
        bandCount_ = (height + bandRows_ - 1) / bandRows_;
        const auto rows = static_cast<std::uint64_t>(bandRows_);
        workers_.resize(static_cast<std::size_t>(std::min(workers, bandCount_)));
        for (TWorker& worker : workers_) {
            worker.buffer = ChargedMemory(memory, source.BandBytes(bandRows_));
            worker.draws = ChargedMemory(
                memory, TDitherRandom::DrawRoom(width * static_cast<std::size_t>(bandRows_)));
            worker.rows.resize(static_cast<std::size_t>(bandRows_));
        }
        slots_.resize(4 * workers_.size() + 1);
        for (TBandSlot& slot : slots_)
            slot.bits = ChargedMemory(memory, rowBytes_ * rows);
        // A thread that cannot be started (no memory for its stack, a process limit) leaves
        // the bands to those that could; where none could, the caller dithers alone.
        for (TWorker& worker : workers_) {
            try {
                worker.thread = std::thread([this, &worker] { Work(worker); });
            } catch (const std::system_error&) {
                break;
            }
            ++started_;
        }
    }

    ~TBands() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        for (TWorker& worker : workers_)
            if (worker.thread.joinable())
                worker.thread.join();
    }

    TBands(const TBands&) = delete;
    TBands& operator=(const TBands&) = delete;

    bool Started() const { return started_ > 0; }

    const std::uint8_t* NextRow() {
        if (nextRow_ >= height_)
            throw std::logic_error("TBlackWhiteDither: row past the last one");
        const int y = nextRow_++;
        const int band = y / bandRows_;
        const TBandSlot& slot = slots_[static_cast<std::size_t>(band) % slots_.size()];
        if (y % bandRows_ == 0) {
            std::unique_lock lock(mutex_);
            // Waking costs a system call and a switch each time, so only those waiting are
            // woken, and the workers waiting for room only once there is a slot for each of
            // them (or the ring is half free): one band at a time, that cost as much as the
            // writer's own work.
            consumed_ = band;
            const int free = consumed_ + static_cast<int>(slots_.size()) - nextBand_;
            if (workersWaiting_ > 0 &&
                (free >= workersWaiting_ || 2 * free >= static_cast<int>(slots_.size())))
                room_.notify_all();
            ++consumerWaiting_;
            ready_.wait(lock, [&] { return slot.band == band; });
            --consumerWaiting_;
            // The first failure in row order is the one the one-thread dither would meet.
            if (slot.error)
                std::rethrow_exception(slot.error);
        }
        return slot.bits.Data() + rowBytes_ * static_cast<std::size_t>(y % bandRows_);
    }

  private:
    struct TWorker {
        TPixelMemory buffer;
        TPixelMemory draws;
        std::vector<const std::uint8_t*> rows;
        std::thread thread;
    };
    struct TBandSlot {
        TPixelMemory bits;
        int band = -1;  // the band whose rows it holds, once they are there
        std::exception_ptr error;
    };

    void Work(TWorker& worker) {
        for (;;) {
            int band = 0;
            {
                std::unique_lock lock(mutex_);
                ++workersWaiting_;
                room_.wait(lock, [&] {
                    return stop_ || nextBand_ >= bandCount_ ||
                           nextBand_ < consumed_ + static_cast<int>(slots_.size());
                });
                --workersWaiting_;
                if (stop_ || nextBand_ >= bandCount_)
                    return;
                band = nextBand_++;
            }
            TBandSlot& slot = slots_[static_cast<std::size_t>(band) % slots_.size()];
            std::exception_ptr error;
            try {
                DitherBand(band, worker, slot.bits.Data());
            } catch (...) {
                error = std::current_exception();
            }
            bool wake = false;
            {
                const std::lock_guard lock(mutex_);
                slot.band = band;
                slot.error = error;
                wake = consumerWaiting_ > 0;
            }
            if (wake)
                ready_.notify_one();
        }
    }

    void DitherBand(int band, TWorker& worker, std::uint8_t* bits) const {
        const int first = band * bandRows_;
        const int count = std::min(bandRows_, height_ - first);
        source_.ReadBand(first, count, worker.buffer.Data(), worker.rows.data());
        // The whole band's draws at once: they follow each other in the generator's order.
        const std::uint8_t* draws = TDitherRandom::Draw(
            seed_, static_cast<std::uint64_t>(first) * width_,
            width_ * static_cast<std::size_t>(count), worker.draws.Data(), path_);
        for (int i = 0; i < count; ++i) {
            const auto row = static_cast<std::size_t>(i);
            DitherRow(worker.rows[row], draws + width_ * row, width_, bits + rowBytes_ * row,
                      path_);
        }
    }

    const TRowBands& source_;
    std::size_t width_;
    int height_;
    std::size_t rowBytes_;
    std::uint64_t seed_;
    TDitherPath path_;
    int bandRows_ = 1;
    int bandCount_ = 0;
    std::vector<TWorker> workers_;
    std::vector<TBandSlot> slots_;
    int started_ = 0;
    int nextRow_ = 0;

    std::mutex mutex_;
    std::condition_variable room_;   // a slot became free, or the run ends
    std::condition_variable ready_;  // a band is in its slot
    int nextBand_ = 0;
    int consumed_ = 0;  // the bands below it are no longer read
    bool stop_ = false;
    int workersWaiting_ = 0;
    int consumerWaiting_ = 0;
};

namespace {

// The processors this process may run on; 1 where the system does not say.
int OwnProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

// The rows dithered on the caller's thread have their draws made for this many bytes of rows
// at once (at least one row), as streams side by side: as quick as the bands' draws, and small
// beside the cache.
constexpr std::size_t kDrawnAtOnceBytes = std::size_t{64} << 10;

std::size_t DrawRows(std::size_t width, int height) {
    return std::clamp<std::size_t>(kDrawnAtOnceBytes / std::max<std::size_t>(width, 1), 1,
                                   static_cast<std::size_t>(std::max(height, 1)));
}

// Below about a megapixel the threads' start costs more than they save.
constexpr std::uint64_t kParallelFromPixels = std::uint64_t{1} << 20;

}  // namespace

TBlackWhiteDither::TBlackWhiteDither(TRowSource& source, std::uint64_t seed,
                                     TConversionMemory& memory, int workers)
    : source_(source),
      width_(static_cast<std::size_t>(source.Width())),
      seed_(seed),
      drawRows_(DrawRows(width_, source.Height())),
      path_(FastestDitherPath()),
      palette_{TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}},
      indexed_(TakesTableRows(source)),
      trueColor_(ChargedMemory(memory, indexed_ ? 3 * width_ : 0)),
      draws_(ChargedMemory(memory, TDitherRandom::DrawRoom(drawRows_ * width_))),
      bits_(ChargedMemory(memory, (width_ + 7) / 8)) {
    const TRowBands* bands = indexed_ || source.Empty() ? nullptr : source.Bands();
    if (!bands)
        return;
    if (workers == 0) {
        const std::uint64_t pixels = static_cast<std::uint64_t>(width_) *
                                     static_cast<std::uint64_t>(std::max(0, source.Height()));
        const int processors = pixels >= kParallelFromPixels ? OwnProcessors() : 1;
        workers = processors > 1 ? std::min(processors, kMostDitherWorkers) : -1;
    }
    if (workers < 0)
        return;
    bands_ =
        std::make_unique<TBands>(*bands, width_, source.Height(), seed, path_, workers, memory);
    if (!bands_->Started())
        bands_.reset();
}

TBlackWhiteDither::~TBlackWhiteDither() = default;

const std::uint8_t* TBlackWhiteDither::NextRow() {
    if (bands_)
        return bands_->NextRow();
    const std::uint8_t* row = source_.NextRow();
    if (indexed_) {
        // The table is known once the first row is.
        if (!tableKnown_) {
            tableRows_.SetPalette(source_.Palette());
            tableKnown_ = true;
        }
        tableRows_.Convert(row, static_cast<int>(width_), trueColor_.Data());
        row = trueColor_.Data();
    }
    if (row_ % drawRows_ == 0) {
        const auto height = static_cast<std::size_t>(std::max(Height(), 0));
        const std::size_t rows = row_ < height ? std::min(drawRows_, height - row_) : 1;
        drawn_ = TDitherRandom::Draw(seed_, static_cast<std::uint64_t>(row_) * width_,
                                     rows * width_, draws_.Data(), path_);
    }
    ++row_;
    DitherRow(row, drawn_, width_, bits_.Data(), path_);
    drawn_ += width_;
    return bits_.Data();
}

}  // namespace tessaro::conversion
