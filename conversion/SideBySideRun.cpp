#include "conversion/SideBySideRun.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/system/Exception.h"

namespace tessaro::conversion {
namespace {

// Whether a failure can have come from what the other files of the run held at the same time
// rather than from the file itself: the process's descriptors, its memory or its threads ran
// short. A missing source or an uncreatable target looks the same from here as a descriptor
// limit, so those are done again alone too; a damaged file fails the same both times.
bool MayComeFromShortage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EFOpenError&) {
        return true;
    } catch (const EFCreateError&) {
        return true;
    } catch (const EWin32Error&) {
        return true;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::system_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Rethrows a failure, a system error of the C++ library (a thread, a lock) as the German
// message of its cause instead of the library's English text.
[[noreturn]] void RethrowInGerman(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        const int code = e.code().value();
        if (code == EAGAIN || code == ENOMEM)
            throw EWin32Error(kErrorNotEnoughMemory);
        throw EWin32Error(SystemErrorCodeFromErrno(code));
    }
}

// The descriptors this process has open now, or nullopt where /proc does not tell.
std::optional<std::uint64_t> OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return std::nullopt;
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    // The listing's own descriptor was among them.
    return count > 0 ? count - 1 : 0;
}

// The address space this process maps now, or nullopt where /proc does not tell.
std::optional<std::uint64_t> MappedBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "re");
    if (!file)
        return std::nullopt;
    unsigned long long pages = 0;
    const bool read = std::fscanf(file, "%llu", &pages) == 1;
    std::fclose(file);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (!read || pageSize <= 0)
        return std::nullopt;
    return pages * static_cast<std::uint64_t>(pageSize);
}

constexpr std::uint64_t kDescriptorsPerWorker = 3;
// Left for the calling thread: the file it converts alone, the folder it syncs, the listing
// of a folder, a library's own file.
constexpr std::uint64_t kDescriptorsKeptFree = 4;
// A worker's heap arena (glibc reserves 64 MiB of address space for each thread's arena) and
// its rows, strips and file buffers.
constexpr std::uint64_t kWorkerHeapBytes = std::uint64_t{96} << 20;
// A thread's stack where RLIMIT_STACK does not give its size.
constexpr std::uint64_t kDefaultStackBytes = std::uint64_t{8} << 20;

std::uint64_t StackBytes() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur > 0)
        return limit.rlim_cur;
    return kDefaultStackBytes;
}

}  // namespace

unsigned WorkersTheProcessCanHold(unsigned wanted) {
    std::uint64_t workers = std::max(wanted, 1u);
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t open = OpenDescriptors().value_or(kDescriptorsKeptFree);
        const std::uint64_t free = files.rlim_cur > open ? files.rlim_cur - open : 0;
        const std::uint64_t usable = free > kDescriptorsKeptFree ? free - kDescriptorsKeptFree : 0;
        workers = std::min(workers, usable / kDescriptorsPerWorker);
    }
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t mapped = MappedBytes().value_or(0);
        const std::uint64_t free = space.rlim_cur > mapped ? space.rlim_cur - mapped : 0;
        // Half of what is free stays for the one file that may need more than a worker's share:
        // the one the run converts alone when side by side ran short.
        workers = std::min(workers, free / 2 / (StackBytes() + kWorkerHeapBytes));
    }
    return static_cast<unsigned>(std::max<std::uint64_t>(workers, 1));
}

struct TSideBySideRun::TState {
    struct TSlot {
        std::optional<TTargetFile> file;
        std::exception_ptr failure;
        // The failure may come from a shortage: the file is converted again, alone.
        bool again = false;
        bool done = false;
    };

    explicit TState(const TSideBySideJobs& jobsIn) : jobs(jobsIn), slots(jobsIn.count) {}

    bool WaitsForEarlier(std::size_t index) const {
        return index < jobs.waitsForEarlier.size() && jobs.waitsForEarlier[index];
    }

    // Whether a worker may start the next file now. Nothing after a known failure is worth
    // starting: it would only be thrown away.
    bool MayStartNext() const {
        return next < jobs.count && next <= firstFailure && !alone && busy < allowed &&
               next < committed + lookAhead && (!WaitsForEarlier(next) || committed == next);
    }

    // The next file a worker may start, or none once the run stops. A worker stays until then
    // even when the list seems through: a file done alone sends the list back to the files
    // after it.
    std::optional<std::size_t> Take() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stop || MayStartNext(); });
        if (stop)
            return std::nullopt;
        ++busy;
        return next++;
    }

    void Work() {
        while (const std::optional<std::size_t> index = Take()) {
            TSlot result;
            try {
                result.file = jobs.convert(*index);
            } catch (...) {
                result.failure = std::current_exception();
                result.again = MayComeFromShortage(result.failure);
            }
            std::lock_guard lock(mutex);
            --busy;
            if (result.failure && !result.again)
                firstFailure = std::min(firstFailure, *index);
            slots[*index] = std::move(result);
            slots[*index].done = true;
            changed.notify_all();
        }
    }

    TSlot& WaitFor(std::size_t index) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slots[index].done; });
        return slots[index];
    }

    // Converts file `index` with nothing else of the run under way or held: every worker
    // finishes its file, every later target is thrown away, and the list goes on after
    // `index` with half as many files at a time.
    std::optional<TTargetFile> ConvertAlone(std::size_t index) {
        std::vector<TSlot> later;
        {
            std::unique_lock lock(mutex);
            alone = true;
            changed.wait(lock, [this] { return busy == 0; });
            for (std::size_t i = index + 1; i < next; ++i)
                later.push_back(std::exchange(slots[i], TSlot{}));
            next = index + 1;
            firstFailure = SIZE_MAX;
            allowed = std::max(1u, allowed / 2);
        }
        // The later targets go (and close their files) before this file is done again.
        later.clear();
        std::optional<TTargetFile> file = jobs.convert(index);
        std::lock_guard lock(mutex);
        alone = false;
        changed.notify_all();
        return file;
    }

    void MarkCommitted() {
        std::lock_guard lock(mutex);
        ++committed;
        changed.notify_all();
    }

    void Stop() {
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }

    void StopAndJoin() {
        Stop();
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }

    const TSideBySideJobs& jobs;
    std::vector<TSlot> slots;
    std::size_t lookAhead = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    std::size_t committed = 0;
    std::size_t firstFailure = SIZE_MAX;
    // Files being converted by workers now, and how many may be at once.
    unsigned busy = 0;
    unsigned allowed = 0;
    // The calling thread converts a file alone; no worker starts one meanwhile.
    bool alone = false;
    bool stop = false;
    std::vector<std::thread> threads;
};

TSideBySideRun::TSideBySideRun(const TSideBySideJobs& jobs, unsigned workers)
    : state_(std::make_unique<TState>(jobs)) {
    TState& state = *state_;
    {
        // The workers wait for this lock before they take a file, so the look-ahead they see
        // is the one for the workers that did start.
        std::lock_guard lock(state.mutex);
        try {
            state.threads.reserve(workers);
            for (unsigned i = 0; i < workers; ++i)
                state.threads.emplace_back([&state] { state.Work(); });
        } catch (...) {
            // The process can start no more threads (std::system_error) or has no memory for
            // their list; the run goes on with the workers it has.
        }
        const auto started = static_cast<unsigned>(state.threads.size());
        state.allowed = started;
        state.lookAhead = std::size_t{2} * started;
    }
}

TSideBySideRun::~TSideBySideRun() {
    state_->StopAndJoin();
}

unsigned TSideBySideRun::Workers() const noexcept {
    return static_cast<unsigned>(state_->threads.size());
}

void TSideBySideRun::CommitAll() {
    TState& state = *state_;
    const bool withoutWorkers = state.threads.empty();
    for (std::size_t i = 0; i < state.jobs.count; ++i) {
        if (withoutWorkers) {
            std::optional<TTargetFile> file = state.jobs.convert(i);
            state.jobs.commit(i, file);
            continue;
        }
        TState::TSlot& slot = state.WaitFor(i);
        if (slot.failure && slot.again) {
            slot = TState::TSlot{};
            try {
                slot.file = state.ConvertAlone(i);
            } catch (...) {
                state.StopAndJoin();
                RethrowInGerman(std::current_exception());
            }
        } else if (slot.failure) {
            state.StopAndJoin();
            RethrowInGerman(slot.failure);
        }
        state.jobs.commit(i, slot.file);
        slot.file.reset();
        state.MarkCommitted();
    }
}

}  // namespace tessaro::conversion
