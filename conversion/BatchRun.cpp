#include "conversion/BatchRun.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "conversion/Conversions.h"
#include "platform/graphics/PixelMemory.h"
#include "platform/system/Exception.h"

namespace tessaro::conversion {
namespace {

struct TJob {
    std::filesystem::path source;
    std::filesystem::path target;
};

bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

TTargetFile ConvertOne(const TBatchRequest& request, const TJob& job) {
    // Everything one file's conversion allocates, on the thread that converts it, shares one
    // memory limit: strips, bitmaps, the codec's pool.
    const TMemoryBudget budget;
    switch (request.conversion) {
        case TConversion::ToBmp:
            return ConvertToBmp(job.source, job.target, request.pixelFormat);
        case TConversion::ToJpeg:
            return ConvertToJpeg(job.source, job.target);
        case TConversion::ToPcx:
            break;
    }
    return ConvertToPcx(job.source, job.target, request.sourceType, request.ditherSeed,
                        request.pixelFormat);
}

void CommitInTurn(const TBatchRequest& request, TTargetFile& file, const TJob& job) {
    file.Commit();
    if (request.committed)
        request.committed(job.target);
}

// A file that reads what an earlier file of the list writes must wait for it, so such a list
// runs one by one. Only names given by hand do that: to JPEG, "a.bmp" and then "a.jpg" (a
// bitmap under that name) reads the first file's target.
bool ReadsAnEarlierTarget(const std::vector<TJob>& jobs) {
    std::set<std::filesystem::path> targets;
    for (const TJob& job : jobs) {
        if (targets.count(job.source) > 0)
            return true;
        targets.insert(job.target);
    }
    return false;
}

void RunOneByOne(const TBatchRequest& request, const std::vector<TJob>& jobs) {
    for (const TJob& job : jobs) {
        TTargetFile file = ConvertOne(request, job);
        CommitInTurn(request, file, job);
    }
}

// Workers take the next file of the list as they become free and leave the finished,
// uncommitted target (or the failure) in its slot; the calling thread commits the slots in list
// order. Finished targets wait as files, not in memory, and only a few list places ahead of the
// next commit, so their open files stay few.
class TSideBySideRun {
  public:
    TSideBySideRun(const TBatchRequest& request, const std::vector<TJob>& jobs, unsigned workers)
        : request_(request),
          jobs_(jobs),
          slots_(jobs.size()),
          lookAhead_(std::size_t{2} * workers) {
        threads_.reserve(workers);
        try {
            for (unsigned i = 0; i < workers; ++i)
                threads_.emplace_back([this] { Work(); });
        } catch (...) {
            // The destructor does not run for a run that never finished starting.
            StopAndJoin();
            throw;
        }
    }
    ~TSideBySideRun() { StopAndJoin(); }
    TSideBySideRun(const TSideBySideRun&) = delete;
    TSideBySideRun& operator=(const TSideBySideRun&) = delete;

    // Commits every target in list order, or rethrows the first failure in list order; the
    // targets of later files are removed as the run object goes.
    void CommitAll() {
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            TSlot& slot = WaitFor(i);
            if (slot.failure) {
                Stop();
                std::rethrow_exception(slot.failure);
            }
            CommitInTurn(request_, *slot.file, jobs_[i]);
            slot.file.reset();
            std::lock_guard lock(mutex_);
            ++committed_;
            changed_.notify_all();
        }
    }

  private:
    struct TSlot {
        std::optional<TTargetFile> file;
        std::exception_ptr failure;
        bool done = false;
    };

    // The next file a worker may start, or none once the run stops or the list is through.
    std::optional<std::size_t> Take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] {
            return stop_ || next_ >= jobs_.size() || next_ < committed_ + lookAhead_;
        });
        // Nothing after a known failure is worth starting: it would only be thrown away.
        if (stop_ || next_ >= jobs_.size() || next_ > firstFailure_)
            return std::nullopt;
        return next_++;
    }

    void Work() {
        while (const std::optional<std::size_t> index = Take()) {
            TSlot result;
            try {
                result.file.emplace(ConvertOne(request_, jobs_[*index]));
            } catch (...) {
                result.failure = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            if (result.failure)
                firstFailure_ = std::min(firstFailure_, *index);
            slots_[*index] = std::move(result);
            slots_[*index].done = true;
            changed_.notify_all();
        }
    }

    TSlot& WaitFor(std::size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slots_[index].done; });
        return slots_[index];
    }

    void Stop() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }

    void StopAndJoin() {
        Stop();
        for (std::thread& thread : threads_)
            thread.join();
    }

    const TBatchRequest& request_;
    const std::vector<TJob>& jobs_;
    std::vector<TSlot> slots_;
    const std::size_t lookAhead_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::size_t committed_ = 0;
    std::size_t firstFailure_ = SIZE_MAX;
    bool stop_ = false;
    // Last, so that the workers start only once everything they use is in place.
    std::vector<std::thread> threads_;
};

}  // namespace

const char* PatternOf(TSourceType type) {
    return type == TSourceType::Jpeg ? "*.jpg" : "*.bmp";
}

const char* TargetExtensionOf(TConversion conversion) {
    switch (conversion) {
        case TConversion::ToBmp:
            return "bmp";
        case TConversion::ToJpeg:
            return "jpg";
        case TConversion::ToPcx:
            return "pcx";
    }
    return "";
}

unsigned WorkerCount(unsigned jobs) {
    if (jobs > 0)
        return jobs;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

std::string NormalizedDirectory(const std::filesystem::path& directory) {
    std::string text = directory.string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

std::filesystem::path TargetName(const std::filesystem::path& name, const char* extension) {
    std::string text = name.string();
    // Characters, not bytes: a multi-byte UTF-8 character is cut whole.
    for (int cut = 0; cut < 3 && !text.empty(); ++cut) {
        while (!text.empty() && IsUtf8Continuation(text.back()))
            text.pop_back();
        if (!text.empty())
            text.pop_back();
    }
    return text + extension;
}

void RunBatch(const TBatchRequest& request) {
    // An empty directory would become the root once "/" is appended; no box ever shows one.
    if (request.sourceDirectory.empty() || request.targetDirectory.empty())
        throw EInOutError(kErrorPathNotFound);
    const std::string sourceDirectory = NormalizedDirectory(request.sourceDirectory);
    const std::string targetDirectory = NormalizedDirectory(request.targetDirectory);
    const char* extension = TargetExtensionOf(request.conversion);
    std::vector<TJob> jobs;
    for (const TFileEntry& entry : request.entries) {
        if (entry.selected)
            jobs.push_back({sourceDirectory + entry.name.string(),
                            targetDirectory + TargetName(entry.name, extension).string()});
    }
    const auto workers =
        static_cast<unsigned>(std::min<std::size_t>(WorkerCount(request.jobs), jobs.size()));
    if (workers <= 1 || ReadsAnEarlierTarget(jobs)) {
        RunOneByOne(request, jobs);
        return;
    }
    TSideBySideRun run(request, jobs, workers);
    run.CommitAll();
}

}  // namespace tessaro::conversion
