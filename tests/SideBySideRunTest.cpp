// The side-by-side scheduler with fake jobs: each job writes a small real target file (so that
// what a run leaves behind can be seen in its folder), some of them slowly, some failing, in
// different places of the list.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "TestSupport.h"
#include "conversion/SideBySideRun.h"
#include "platform/system/Exception.h"

namespace tessaro::conversion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string TargetOf(std::size_t index) {
    return "t" + std::to_string(100 + index) + ".out";
}

// How a fake job behaves.
enum class TKind { Fast, Slow, Fails };

// A list of fake jobs over one folder, with what the run did to them.
class FakeJobs {
  public:
    explicit FakeJobs(std::vector<TKind> kinds) : kinds_(std::move(kinds)) {}

    TSideBySideJobs Jobs() {
        TSideBySideJobs jobs;
        jobs.count = kinds_.size();
        jobs.convert = [this](std::size_t index) { return Convert(index); };
        jobs.commit = [this](std::size_t index, std::optional<TTargetFile>& file) {
            // Any thread of the run may commit, but never two at once.
            EXPECT_EQ(commitsUnderWay_.fetch_add(1), 0) << "at commit " << index;
            struct TLeave {
                std::atomic<int>& count;
                ~TLeave() { count.fetch_sub(1); }
            } leave{commitsUnderWay_};
            if (failsToCommit && index == *failsToCommit)
                throw EWriteError();
            const bool durable = file->Durable();
            file->Commit();
            std::lock_guard lock(mutex_);
            durableAtCommit_ += durable ? 1 : 0;
            committed_.push_back(index);
            // In place: this target and the earlier ones, nothing of any later file.
            std::vector<std::string> expected;
            for (const std::size_t done : committed_)
                expected.push_back(TargetOf(done));
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(VisibleFiles(), expected) << "at commit " << index;
        };
        return jobs;
    }

    // What the run committed, in the order it did.
    std::vector<std::size_t> Committed() const { return committed_; }
    // How many targets were on the disk already when the run committed them.
    std::size_t DurableAtCommit() const { return durableAtCommit_; }
    // Everything in the folder, hidden temporary files included.
    std::vector<std::string> Folder() const { return test::FileNames(dir_.Path()); }
    // The targets in place: what a user sees.
    std::vector<std::string> VisibleFiles() const {
        std::vector<std::string> visible;
        for (const std::string& name : Folder())
            if (name[0] != '.')
                visible.push_back(name);
        return visible;
    }

    // Called as job `index` starts, with the number of targets committed by then.
    std::function<void(std::size_t index, std::size_t committed)> onStart;
    // Replaces a job's own failure: called while job `index` runs; may throw.
    std::function<void(std::size_t index, unsigned running)> check;
    // How the targets are made.
    TTargetPolicy policy;
    // The file whose target cannot be put in place, if any.
    std::optional<std::size_t> failsToCommit;

  private:
    std::optional<TTargetFile> Convert(std::size_t index) {
        unsigned running = 0;
        {
            std::lock_guard lock(mutex_);
            running = ++running_;
            if (onStart)
                onStart(index, committed_.size());
        }
        struct TLeave {
            FakeJobs& jobs;
            ~TLeave() {
                std::lock_guard lock(jobs.mutex_);
                --jobs.running_;
            }
        } leave{*this};
        if (check)
            check(index, running);
        TTargetFile file(dir_.Path() / TargetOf(index), policy);
        const std::string text = "Datei " + std::to_string(index);
        file.WriteBuffer(text.data(), text.size());
        if (kinds_[index] == TKind::Slow)
            std::this_thread::sleep_for(100ms);
        if (kinds_[index] == TKind::Fails)
            throw EJPEG(static_cast<int>(index));
        return file;
    }

    std::vector<TKind> kinds_;
    test::ScratchDir dir_;
    std::mutex mutex_;
    std::vector<std::size_t> committed_;
    std::size_t durableAtCommit_ = 0;
    unsigned running_ = 0;
    std::atomic<int> commitsUnderWay_{0};
};

std::vector<std::size_t> Indices(std::size_t count) {
    std::vector<std::size_t> indices(count);
    for (std::size_t i = 0; i < count; ++i)
        indices[i] = i;
    return indices;
}

std::vector<std::string> TargetsOf(const std::vector<std::size_t>& indices) {
    std::vector<std::string> names;
    for (const std::size_t index : indices)
        names.push_back(TargetOf(index));
    return names;
}

using K = TKind;

TEST(SideBySideRun, CommitsInListOrderWhereverTheSlowFilesAre) {
    const std::vector<std::vector<TKind>> lists = {
        {K::Slow, K::Fast, K::Fast, K::Fast, K::Fast, K::Fast, K::Fast},
        {K::Fast, K::Fast, K::Fast, K::Slow, K::Fast, K::Fast, K::Fast},
        {K::Fast, K::Fast, K::Fast, K::Fast, K::Fast, K::Fast, K::Slow},
        {K::Slow, K::Fast, K::Slow, K::Fast, K::Slow, K::Fast, K::Slow},
    };
    for (const unsigned workers : {2u, 3u, 8u}) {
        for (std::size_t list = 0; list < lists.size(); ++list) {
            SCOPED_TRACE("workers " + std::to_string(workers) + ", list " + std::to_string(list));
            FakeJobs fake(lists[list]);
            const TSideBySideJobs jobs = fake.Jobs();
            TSideBySideRun run(jobs, workers);
            EXPECT_EQ(run.Workers(), workers);
            run.CommitAll();
            EXPECT_EQ(fake.Committed(), Indices(lists[list].size()));
            EXPECT_EQ(fake.Folder(), TargetsOf(Indices(lists[list].size())));
        }
    }
}

// Many small targets finish faster than their syncs: they are made durable in groups (one
// syncfs for each group where their file system's syncfs is trusted, an fdatasync each where it
// is not, as on FUSE) and every one of them is on the disk before it takes its name, in list
// order, one by one as side by side.
TEST(SideBySideRun, SyncsTargetsInGroupsAndCommitsEachDurableInListOrder) {
    struct TCase {
        const char* name;
        bool (*syncfsCovers)(long);
    };
    const TCase cases[] = {
        {"syncfs trusted", [](long) { return true; }},
        {"syncfs not trusted", [](long) { return false; }},
        {"as the file system decides", SyncfsCoversFilesOf},
    };
    for (const TCase& c : cases) {
        for (const unsigned workers : {1u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
            FakeJobs fake(std::vector<TKind>(300, K::Fast));
            fake.policy.syncfsCovers = c.syncfsCovers;
            const TSideBySideJobs jobs = fake.Jobs();
            TSideBySideRun run(jobs, workers);
            run.CommitAll();
            EXPECT_EQ(fake.Committed(), Indices(300));
            EXPECT_EQ(fake.DurableAtCommit(), 300u);
            EXPECT_EQ(fake.Folder(), TargetsOf(Indices(300)));
        }
    }
}

// While the first file is still being converted, the workers go on with the files after it,
// but never further than the look-ahead past the next commit.
TEST(SideBySideRun, LooksAheadAsFarAsItMayAndNoFurther) {
    for (const unsigned workers : {2u, 3u}) {
        SCOPED_TRACE(workers);
        const std::size_t lookAhead = LookAheadFor(workers);
        EXPECT_GE(lookAhead, 2 * workers);
        FakeJobs fake(std::vector<TKind>(3 * lookAhead, K::Fast));
        std::mutex mutex;
        std::condition_variable changed;
        std::set<std::size_t> startedBeforeFirstCommit;
        fake.onStart = [&](std::size_t index, std::size_t committed) {
            std::lock_guard lock(mutex);
            if (committed == 0)
                startedBeforeFirstCommit.insert(index);
            changed.notify_all();
        };
        // The first file finishes only once the look-ahead is full (a generous bound keeps a
        // broken look-ahead from hanging the test; it is never reached when the run is right).
        fake.check = [&](std::size_t index, unsigned) {
            if (index != 0)
                return;
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 60s,
                             [&] { return startedBeforeFirstCommit.size() >= lookAhead; });
        };
        const TSideBySideJobs jobs = fake.Jobs();
        TSideBySideRun run(jobs, workers);
        run.CommitAll();
        std::set<std::size_t> expected;
        for (std::size_t i = 0; i < lookAhead; ++i)
            expected.insert(i);
        EXPECT_EQ(startedBeforeFirstCommit, expected);
        EXPECT_EQ(fake.Committed(), Indices(3 * lookAhead));
    }
}

// The failure reported is the first one in list order, even where a later file fails sooner;
// the files before it are in place, and of the failing file and every later one nothing is left,
// named target or temporary file.
TEST(SideBySideRun, TheFirstFailureInListOrderWinsAndNothingLaterIsLeft) {
    struct TCase {
        std::vector<TKind> kinds;
        std::size_t firstFailure;
    };
    const TCase cases[] = {
        {{K::Fails, K::Fast, K::Fast, K::Fast}, 0},
        {{K::Fast, K::Slow, K::Fails, K::Fails, K::Fast}, 2},
        // The later failure comes first in time: the slow one before it must still win.
        {{K::Fast, K::Slow, K::Fast, K::Fast, K::Fails, K::Fast}, 4},
        {{K::Slow, K::Fails, K::Fails, K::Fast, K::Fast, K::Fast}, 1},
        {{K::Fast, K::Fast, K::Fast, K::Fast, K::Fast, K::Fast, K::Slow, K::Fails}, 7},
    };
    for (const bool unnamed : {true, false}) {
        for (const unsigned workers : {2u, 4u}) {
            for (const TCase& c : cases) {
                SCOPED_TRACE("unnamed " + std::to_string(unnamed) + ", workers " +
                             std::to_string(workers) + ", first failure " +
                             std::to_string(c.firstFailure));
                FakeJobs fake(c.kinds);
                fake.policy.unnamedFiles = unnamed;
                const TSideBySideJobs jobs = fake.Jobs();
                try {
                    TSideBySideRun run(jobs, workers);
                    run.CommitAll();
                    ADD_FAILURE() << "no failure";
                } catch (const EJPEG& e) {
                    EXPECT_EQ(e.Number(), static_cast<int>(c.firstFailure));
                }
                EXPECT_EQ(fake.Committed(), Indices(c.firstFailure));
                EXPECT_EQ(fake.Folder(), TargetsOf(Indices(c.firstFailure)));
            }
        }
    }
}

// Side by side, whichever thread finds a file's turn come puts it in place. A target that
// cannot be put in place ends the run with its own error: the files before it are in place, and
// of it and every later file nothing is left.
TEST(SideBySideRun, ATargetThatCannotBePutInPlaceEndsTheRun) {
    for (const unsigned workers : {1u, 2u, 8u}) {
        for (const std::size_t failing : {std::size_t{0}, std::size_t{5}, std::size_t{199}}) {
            SCOPED_TRACE("workers " + std::to_string(workers) + ", failing " +
                         std::to_string(failing));
            FakeJobs fake(std::vector<TKind>(200, K::Fast));
            fake.failsToCommit = failing;
            const TSideBySideJobs jobs = fake.Jobs();
            EXPECT_THROW(
                {
                    TSideBySideRun run(jobs, workers);
                    run.CommitAll();
                },
                EWriteError);
            EXPECT_EQ(fake.Committed(), Indices(failing));
            EXPECT_EQ(fake.Folder(), TargetsOf(Indices(failing)));
        }
    }
}

// A file that fails only because other files were held at the same time (here: no target can
// be created while another file is being converted, as when the descriptors run out) is done
// again alone, and the run goes on; a file that fails alone too fails the run.
TEST(SideBySideRun, AFileThatFailsBesideOthersIsDoneAgainAlone) {
    for (const std::size_t crowded : {std::size_t{0}, std::size_t{3}, std::size_t{7}}) {
        SCOPED_TRACE(crowded);
        FakeJobs fake(std::vector<TKind>(8, K::Slow));
        // Hidden temporary files show what the run still holds.
        fake.policy.unnamedFiles = false;
        int attempts = 0;
        fake.check = [&](std::size_t index, unsigned running) {
            if (index != crowded)
                return;
            // No descriptor for the target, or no space on the disk for its bytes.
            if (++attempts == 1 && crowded == 3)
                throw EWriteError();
            if (attempts == 1)
                throw EFCreateError(TargetOf(index));
            // Alone: no other file under way, no later target held.
            EXPECT_EQ(running, 1u);
            EXPECT_EQ(fake.Folder(), TargetsOf(Indices(crowded)));
        };
        const TSideBySideJobs jobs = fake.Jobs();
        TSideBySideRun run(jobs, 4);
        run.CommitAll();
        EXPECT_EQ(attempts, 2);
        EXPECT_EQ(fake.Committed(), Indices(8));
        EXPECT_EQ(fake.Folder(), TargetsOf(Indices(8)));
    }

    FakeJobs fake(std::vector<TKind>(6, K::Fast));
    fake.check = [&](std::size_t index, unsigned) {
        if (index == 2)
            throw EFCreateError("/nirgends/" + TargetOf(index));
    };
    const TSideBySideJobs jobs = fake.Jobs();
    try {
        TSideBySideRun run(jobs, 3);
        run.CommitAll();
        ADD_FAILURE() << "no failure";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Datei /nirgends/" + TargetOf(2) + " kann nicht erstellt werden");
    }
    EXPECT_EQ(fake.Folder(), TargetsOf({0, 1}));
}

// A system error of the C++ library (here a thread's EAGAIN) that a file meets alone too ends
// the run with a German message, not the library's English one.
TEST(SideBySideRun, ASystemErrorEndsTheRunInGerman) {
    FakeJobs fake(std::vector<TKind>(4, K::Fast));
    fake.check = [&](std::size_t index, unsigned) {
        if (index == 1)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const TSideBySideJobs jobs = fake.Jobs();
    try {
        TSideBySideRun run(jobs, 2);
        run.CommitAll();
        ADD_FAILURE() << "no failure";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.Code(), kErrorNotEnoughMemory);
        EXPECT_EQ(e.Message(), EWin32Error(kErrorNotEnoughMemory).Message());
    }
    EXPECT_EQ(fake.Folder(), TargetsOf({0}));
}

// A file that reads what an earlier one writes starts only once every earlier file is in place.
// One by one too, where the calling thread converts on while earlier targets are being synced.
TEST(SideBySideRun, AFileWaitingForEarlierOnesStartsAfterTheirCommits) {
    for (const unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        FakeJobs fake({K::Slow, K::Fast, K::Slow, K::Fast, K::Fast, K::Fast});
        std::map<std::size_t, std::size_t> committedAtStart;
        fake.onStart = [&](std::size_t index, std::size_t committed) {
            committedAtStart[index] = committed;
        };
        TSideBySideJobs jobs = fake.Jobs();
        jobs.readsUncommittedTarget = [](std::size_t index, std::size_t) {
            return index == 3 || index == 5;
        };
        TSideBySideRun run(jobs, workers);
        run.CommitAll();
        EXPECT_EQ(committedAtStart[3], 3u);
        EXPECT_EQ(committedAtStart[5], 5u);
        EXPECT_EQ(fake.Committed(), Indices(6));
    }
}

// A file that needs no target is still told to the run in its turn, with no target, and the
// files around it commit as ever, side by side and one by one.
TEST(SideBySideRun, ASkippedFileIsCountedInItsTurnWithoutATarget) {
    for (const unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        FakeJobs fake(std::vector<TKind>(7, K::Fast));
        TSideBySideJobs jobs = fake.Jobs();
        const auto convert = jobs.convert;
        jobs.convert = [&](std::size_t index) -> std::optional<TTargetFile> {
            if (index % 3 == 1)
                return std::nullopt;
            return convert(index);
        };
        std::vector<std::pair<std::size_t, bool>> told;
        const auto commit = jobs.commit;
        jobs.commit = [&](std::size_t index, std::optional<TTargetFile>& file) {
            told.emplace_back(index, file.has_value());
            if (file)
                commit(index, file);
        };
        TSideBySideRun run(jobs, workers);
        run.CommitAll();
        EXPECT_EQ(
            told,
            (std::vector<std::pair<std::size_t, bool>>{
                {0, true}, {1, false}, {2, true}, {3, true}, {4, false}, {5, true}, {6, true}}));
        EXPECT_EQ(fake.Folder(), TargetsOf({0, 2, 3, 5, 6}));
    }
}

// Runs `body` in a child process and gives its exit status; a failed expectation there
// exits with 1.
int InChild(const std::function<void()>& body) {
    return test::ChildStatus([&body] {
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

// Descriptors open in this process, found by asking for each number in turn.
int OpenDescriptorsByProbing() {
    int open = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            ++open;
    }
    return open;
}

TEST(SideBySideRun, WorkersAreCappedByTheDescriptorsLeft) {
    // Three descriptors a worker and four kept free: room for exactly five workers.
    EXPECT_EQ(InChild([] {
                  const rlim_t limit = static_cast<rlim_t>(OpenDescriptorsByProbing() + 4 + 3 * 5);
                  const rlimit files{limit, limit};
                  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
                  EXPECT_EQ(WorkersTheProcessCanHold(64), 5u);
                  EXPECT_EQ(WorkersTheProcessCanHold(3), 3u);
              }),
              0);
    // Never fewer than one, however little is left.
    EXPECT_EQ(InChild([] {
                  const rlim_t limit = static_cast<rlim_t>(OpenDescriptorsByProbing() + 1);
                  const rlimit files{limit, limit};
                  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
                  EXPECT_EQ(WorkersTheProcessCanHold(64), 1u);
              }),
              0);
}

#if !defined(__SANITIZE_ADDRESS__)
// Threads that cannot start (here: no address space left for their stacks) leave the run with
// the workers it has, and it still converts every file.
TEST(SideBySideRun, AWorkerThatCannotStartLeavesTheRunWithFewer) {
    EXPECT_EQ(
        InChild([] {
            FakeJobs fake(std::vector<TKind>(20, K::Fast));
            const TSideBySideJobs jobs = fake.Jobs();
            // Room for a few thread stacks of 8 MiB beyond what is mapped now.
            std::FILE* statm = std::fopen("/proc/self/statm", "r");
            ASSERT_NE(statm, nullptr);
            unsigned long long pages = 0;
            ASSERT_EQ(std::fscanf(statm, "%llu", &pages), 1);
            std::fclose(statm);
            const rlim_t limit = static_cast<rlim_t>(
                pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) + (48ull << 20));
            const rlimit space{limit, RLIM_INFINITY};
            ASSERT_EQ(::setrlimit(RLIMIT_AS, &space), 0);
            TSideBySideRun run(jobs, 256);
            EXPECT_LT(run.Workers(), 256u);
            run.CommitAll();
            EXPECT_EQ(fake.Committed(), Indices(20));
        }),
        0);
}
#endif

}  // namespace
}  // namespace tessaro::conversion
