#include "conversion/SideBySideRun.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "conversion/OneByOneRun.h"
#include "platform/system/Shortage.h"

namespace tessaro::conversion {
namespace {

constexpr std::size_t kNone = SIZE_MAX;
// The namer waits for at most this many files done after the next one before it names them.
constexpr std::size_t kLongestAwaitedRun = 32;

// A file of the run between its start and its name: its target, none where it is skipped, or
// its failure, and whether a worker is done with it.
struct TRunSlot {
    std::optional<TTargetFile> target;
    std::exception_ptr failure;
    bool done = false;
};

}  // namespace

struct TSideBySideRun::TState {
    TState(const TBatchJobs& jobsIn, std::size_t lookAheadIn)
        : jobs(jobsIn), slots(lookAheadIn), lookAhead(lookAheadIn) {}

    // The files from the next one to be named on take the slots in turn: no more than the
    // look-ahead are ever under way or waiting, so a million names cost no more slots than ten.
    TRunSlot& Slot(std::size_t index) { return slots[index % slots.size()]; }

    // --- the workers ------------------------------------------------------------------------

    // Under the lock: whether a worker may start the next file now. Nothing after a failure
    // that ends the run is worth starting, nor anything while a file is done alone.
    bool MayStartNext() const {
        return next < jobs.count && next <= firstFailure && !alone && busy < allowed &&
               next < named + lookAhead;
    }

    void Work() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            workersWake.wait(lock, [this] { return stop || MayStartNext(); });
            --idle;
            if (stop)
                return;
            const std::size_t index = next++;
            ++busy;
            const std::size_t firstUnnamed = named;
            const std::uint64_t round = rounds;
            lock.unlock();
            bool mine = true;
            if (MustWaitForUnnamed(jobs, index, firstUnnamed)) {
                lock.lock();
                mine = WaitForTurn(index, round, lock);
                lock.unlock();
            }
            TRunSlot result;
            if (mine)
                Convert(index, result);
            lock.lock();
            --busy;
            if (mine)
                Leave(index, std::move(result));
            if (alone && busy == 0)
                namerWake.notify_one();
        }
    }

    // Under the lock: waits until every file before `index` is in place; false where the run
    // stops or a file is done alone meanwhile (a new round), which gives the file up.
    bool WaitForTurn(std::size_t index, std::uint64_t round, std::unique_lock<std::mutex>& lock) {
        ++turnWaiters;
        // Only names give this file its turn: the namer goes on with what is done.
        WakeNamerForARun();
        workersWake.wait(lock, [&] { return stop || rounds != round || named == index; });
        --turnWaiters;
        return !stop && rounds == round;
    }

    void Convert(std::size_t index, TRunSlot& result) const {
        try {
            result.target = jobs.convert(index);
        } catch (...) {
            result.failure = std::current_exception();
        }
    }

    // Under the lock: leaves a finished file in its slot, and wakes the namer where it waits and
    // now has a run to name.
    void Leave(std::size_t index, TRunSlot result) {
        if (result.failure && !MayComeFromShortage(result.failure))
            firstFailure = std::min(firstFailure, index);
        result.done = true;
        Slot(index) = std::move(result);
        WakeNamerForARun();
    }

    // Under the lock: wakes the namer where it waits and now has a run to name.
    void WakeNamerForARun() {
        if (namerWaits && RunReady())
            namerWake.notify_one();
    }

    // --- the namer --------------------------------------------------------------------------

    // Under the lock: whether the namer has a run worth waking for. The next file to name must
    // be done, and so must the files after it that are under way, up to one per worker: small
    // files finish one after another, and a namer woken for each would cost two switches of
    // thread per file. It goes at once where a file of that stretch is not started yet (no run
    // would come sooner) and where a worker waits for its turn, which only names can give.
    bool RunReady() {
        if (!Slot(named).done)
            return false;
        if (turnWaiters > 0)
            return true;
        const std::size_t end =
            std::min(jobs.count, named + std::min<std::size_t>(allowed, kLongestAwaitedRun));
        for (std::size_t i = named + 1; i < end; ++i)
            if (!Slot(i).done)
                return i >= next;
        return true;
    }

    // Names the files in list order, a run at a time: every file done from the next one to be
    // named is taken out of its slot with one lock, made durable and put in place. Room in the
    // look-ahead is given back as the run goes, not only at its end.
    void NameInTurn() {
        std::vector<TRunSlot> run;
        const std::size_t giveBackEvery = std::max<std::size_t>(1, lookAhead / 8);
        while (named < jobs.count) {
            std::size_t index = TakeRun(run);
            std::size_t marked = index;
            std::exception_ptr failure;
            for (TRunSlot& file : run) {
                failure = file.failure ? file.failure : MakeDurable(jobs, file.target);
                if (failure)
                    break;
                jobs.commit(index, file.target);
                ++index;
                if (index - marked >= giveBackEvery && index < jobs.count) {
                    MarkNamed(index);
                    marked = index;
                }
            }
            // A failed file's target and those after it go before it is done again.
            run.clear();
            if (failure)
                DoAgainAlone(index, failure);
            else
                MarkNamed(index);
        }
    }

    // Waits for a run (RunReady) and moves every file done from the next one to be named into
    // `run`; gives the index of its first file.
    std::size_t TakeRun(std::vector<TRunSlot>& run) {
        std::unique_lock lock(mutex);
        // Woken, the namer may find the run gone again (a worker started the file it would have
        // ended at): it waits on, still known to wait.
        while (!RunReady()) {
            namerWaits = true;
            namerWake.wait(lock);
        }
        namerWaits = false;
        const std::size_t first = named;
        for (std::size_t i = first; i < next && Slot(i).done; ++i)
            run.push_back(std::exchange(Slot(i), TRunSlot{}));
        return first;
    }

    // Every file before `index` is in place: workers waiting for their turn may go on, and so
    // may workers waiting for room once a good part of the look-ahead is free. They are not
    // woken for every file named: a worker woken for one free place converts one file and
    // sleeps again, two switches of thread for every file.
    void MarkNamed(std::size_t index) {
        std::lock_guard lock(mutex);
        named = index;
        if (turnWaiters > 0) {
            workersWake.notify_all();
            return;
        }
        if (idle == 0)
            return;
        const std::size_t end = named + lookAhead;
        const std::size_t room = end > next ? end - next : 0;
        if (room < std::max<std::size_t>(1, lookAhead / 8))
            return;
        if (room >= idle) {
            workersWake.notify_all();
        } else {
            for (std::size_t i = 0; i < room; ++i)
                workersWake.notify_one();
        }
    }

    // File `index` failed. Where that may come from what the other files held, it is converted
    // again with nothing else under way or held: the workers finish what they do, the later
    // targets are thrown away, and the list goes on after `index` with half as many files at a
    // time. Any other failure, and one that comes again alone, ends the run.
    void DoAgainAlone(std::size_t index, const std::exception_ptr& failure) {
        MeetFailure(jobs, index, failure, [this, index] { LetGoOfAllBut(index); });
        std::lock_guard lock(mutex);
        alone = false;
        named = index + 1;
        workersWake.notify_all();
    }

    // Before file `index` is done alone: the workers finish what they do and start nothing, the
    // later targets are thrown away (and close their files), and the list goes on after `index`
    // with half as many files at a time.
    void LetGoOfAllBut(std::size_t index) {
        std::vector<TRunSlot> later;
        {
            std::unique_lock lock(mutex);
            alone = true;
            ++rounds;
            workersWake.notify_all();
            namerWake.wait(lock, [this] { return busy == 0; });
            for (std::size_t i = index + 1; i < next; ++i)
                later.push_back(std::exchange(Slot(i), TRunSlot{}));
            next = index + 1;
            firstFailure = kNone;
            allowed = std::max(1u, allowed / 2);
            lookAhead = std::max(std::size_t{2} * allowed, lookAhead / 2);
        }
    }

    // Starts up to `count` workers and gives how many run: where the process can start no more
    // threads (std::system_error) or has no memory for their list, the run goes on with those it
    // has. Called under the lock, which the workers wait for before they take a file, so that
    // they see the count of those that did start.
    unsigned StartWorkers(unsigned count) {
        try {
            threads.reserve(count);
            for (unsigned i = 0; i < count; ++i) {
                threads.emplace_back([this] { Work(); });
                ++workers;
            }
        } catch (...) {
            return workers;
        }
        return workers;
    }

    void StopAndJoin() {
        {
            std::lock_guard lock(mutex);
            stop = true;
            workersWake.notify_all();
        }
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }

    const TBatchJobs& jobs;
    std::vector<TRunSlot> slots;
    std::mutex mutex;
    // Workers wait for a file to start, for their turn, or for the end of a file done alone.
    std::condition_variable workersWake;
    // The namer waits for the file it names next, or for quiet before a file done alone.
    std::condition_variable namerWake;
    std::size_t lookAhead = 0;
    // The next file a worker takes, and the first one not yet in place.
    std::size_t next = 0;
    std::size_t named = 0;
    // The first file whose failure ends the run, as far as the workers know.
    std::size_t firstFailure = kNone;
    // Files being converted now (or waiting for their turn), and how many may be.
    unsigned busy = 0;
    unsigned allowed = 0;
    // Workers waiting for a file to start, and those waiting for their turn.
    unsigned idle = 0;
    unsigned turnWaiters = 0;
    // Counts the files done alone: a worker waiting for its turn across one gives its file up.
    std::uint64_t rounds = 0;
    // The namer does a file alone; no worker starts one meanwhile.
    bool alone = false;
    // The namer waits for a run (RunReady).
    bool namerWaits = false;
    bool stop = false;
    unsigned workers = 0;
    std::vector<std::thread> threads;
};

TSideBySideRun::TSideBySideRun(const TBatchJobs& jobs, unsigned workers)
    : state_(std::make_unique<TState>(jobs, LookAheadFor(workers))) {
    TState& state = *state_;
    std::lock_guard lock(state.mutex);
    state.allowed = state.StartWorkers(workers);
    state.lookAhead = std::min(state.lookAhead, LookAheadFor(std::max(state.workers, 1u)));
}

TSideBySideRun::~TSideBySideRun() {
    state_->StopAndJoin();
}

void TSideBySideRun::Run() {
    TState& state = *state_;
    try {
        if (state.workers == 0)
            RunOneByOne(state.jobs);
        else
            state.NameInTurn();
    } catch (...) {
        state.StopAndJoin();
        RethrowInGerman(std::current_exception());
    }
}

}  // namespace tessaro::conversion
