#include "conversion/OneByOneRun.h"

#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <utility>

namespace tessaro::conversion {
namespace {

// How long a finished target waits at most for others to share its sync: less than a person
// notices of a run, and several syncs' worth of small files.
constexpr std::chrono::milliseconds kLongestWait{50};

// A file converted and not yet in place: its target, none where it is skipped, or its failure.
struct TConverted {
    std::size_t index = 0;
    std::optional<TTargetFile> target;
    std::exception_ptr failure;
};

class TOneByOne {
  public:
    // One file waits for nothing, so its run does not count the descriptors the look-ahead
    // would take.
    explicit TOneByOne(const TBatchJobs& jobs)
        : jobs_(jobs), most_(jobs.count > 1 ? LookAheadFor(1) : 1) {}

    void Run() {
        // Naming a file again alone sends the list back to the file after it.
        while (next_ < jobs_.count || !waiting_.empty()) {
            if (!waiting_.empty() &&
                (next_ == jobs_.count || waiting_.size() >= most_ || WaitedLongEnough() ||
                 MustWaitForUnnamed(jobs_, next_, waiting_.front().index))) {
                NameWaiting();
                continue;
            }
            TConverted file = Convert(next_++);
            // A failure is met in its turn before anything later is converted, and a target
            // that is durable already has nothing to wait for.
            const bool nameNow = file.failure || (file.target && file.target->Durable());
            if (waiting_.empty())
                firstWaiting_ = std::chrono::steady_clock::now();
            waiting_.push_back(std::move(file));
            if (nameNow)
                NameWaiting();
        }
    }

  private:
    TConverted Convert(std::size_t index) const {
        TConverted file{index, std::nullopt, nullptr};
        try {
            file.target = jobs_.convert(index);
        } catch (...) {
            file.failure = std::current_exception();
        }
        return file;
    }

    bool WaitedLongEnough() const {
        return std::chrono::steady_clock::now() - firstWaiting_ >= kLongestWait;
    }

    // Makes the waiting files durable and puts them in place in list order. A file that failed,
    // converting or syncing, is done again alone where the failure may come from a shortage
    // (the files after it are thrown away and converted again after it), or ends the run.
    void NameWaiting() {
        while (!waiting_.empty()) {
            TConverted file = std::move(waiting_.front());
            waiting_.pop_front();
            if (!file.failure)
                file.failure = MakeDurable(jobs_, file.target);
            if (file.failure) {
                file.target.reset();
                MeetFailure(jobs_, file.index, file.failure, [this] { waiting_.clear(); });
                next_ = file.index + 1;
                return;
            }
            jobs_.commit(file.index, file.target);
        }
    }

    const TBatchJobs& jobs_;
    const std::size_t most_;
    // The files from next_ - waiting_.size() up to next_, in list order.
    std::deque<TConverted> waiting_;
    std::chrono::steady_clock::time_point firstWaiting_;
    std::size_t next_ = 0;
};

}  // namespace

void RunOneByOne(const TBatchJobs& jobs) {
    TOneByOne(jobs).Run();
}

}  // namespace tessaro::conversion
