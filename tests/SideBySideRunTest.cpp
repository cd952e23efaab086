// The two ways of running a batch with fake jobs: each job writes a small real target file (so
// that what a run leaves behind can be seen in its folder), some of them held until other files
// are done, some failing, in different places of the list. One by one is the reference: side by
// side must give the very same outcome.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "FaultyCalls.h"
#include "TestSupport.h"
#include "conversion/OneByOneRun.h"
#include "conversion/SideBySideRun.h"
#include "platform/system/Exception.h"

namespace tessaro::conversion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Faults;
using test::TCall;

std::string TargetOf(std::size_t index) {
    return "t" + std::to_string(100 + index) + ".out";
}

// How a fake job ends.
enum class TKind { Fast, Fails };

// What a run did: the files it put in place, in the order it did, what its folder holds, and the
// message of the failure it ended with.
struct TOutcome {
    std::vector<std::size_t> committed;
    std::vector<std::string> folder;
    std::string failure;
    bool operator==(const TOutcome&) const = default;
};

// A list of fake jobs over one folder, with what the run did to them.
class TFakeJobs {
  public:
    explicit TFakeJobs(std::vector<TKind> kinds) : kinds_(std::move(kinds)) {}

    TBatchJobs Jobs() {
        // Old files of the targets' names may be there before the run.
        for (const std::string& name : Folder())
            if (name[0] != '.')
                before_.insert(name);
        durability_.emplace(dir_.Path(), *policy.calls, syncfsReports);
        // The thread that will run them, unless Run() runs them on one of its own.
        caller_ = std::this_thread::get_id();
        TBatchJobs jobs;
        jobs.count = kinds_.size();
        jobs.convert = [this](std::size_t index) { return Convert(index); };
        jobs.commit = [this](std::size_t index, std::optional<TTargetFile>& file) {
            Commit(index, file);
        };
        jobs.durability = &*durability_;
        return jobs;
    }

    // Runs the jobs with `workers` workers (1: one by one) and gives the outcome.
    TOutcome Run(unsigned workers, TBatchJobs jobs) {
        sideBySide_ = workers > 1;
        TOutcome outcome;
        try {
            test::RunWatched("a run of " + std::to_string(kinds_.size()) + " files", [&] {
                caller_ = std::this_thread::get_id();
                if (workers > 1) {
                    TSideBySideRun run(jobs, workers);
                    run.Run();
                } else {
                    RunOneByOne(jobs);
                }
            });
        } catch (const Exception& e) {
            outcome.failure = e.Message();
        }
        outcome.committed = committed_;
        outcome.folder = Folder();
        return outcome;
    }
    TOutcome Run(unsigned workers) { return Run(workers, Jobs()); }

    // How many targets were on the disk already when the run committed them.
    std::size_t DurableAtCommit() const { return durableAtCommit_; }
    // Everything in the folder, hidden temporary files included.
    std::vector<std::string> Folder() const { return test::FileNames(dir_.Path()); }
    const std::filesystem::path& Dir() const { return dir_.Path(); }

    // Side by side, job `index` finishes only once every file of `waitsFor[index]` is done.
    std::map<std::size_t, std::set<std::size_t>> waitsFor;
    // Called as job `index` starts, with the number of targets committed by then.
    std::function<void(std::size_t index, std::size_t committed)> onStart;
    // Called while job `index` runs, with the number of jobs running; may throw.
    std::function<void(std::size_t index, unsigned running)> check;
    // How the targets are made, and which file systems one syncfs covers.
    TTargetPolicy policy;
    bool (*syncfsReports)(long) = SyncfsReportsFailuresOf;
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
            TFakeJobs& jobs;
            std::size_t index;
            ~TLeave() {
                std::lock_guard lock(jobs.mutex_);
                --jobs.running_;
                jobs.done_.insert(index);
                jobs.changed_.notify_all();
            }
        } leave{*this, index};
        if (check)
            check(index, running);
        TTargetFile file(dir_.Path() / TargetOf(index), durability_->PolicyFor(policy));
        const std::string text = "Datei " + std::to_string(index);
        file.WriteBuffer(text.data(), text.size());
        WaitForOthers(index);
        if (kinds_[index] == TKind::Fails)
            throw EJPEG(static_cast<int>(index));
        file.Complete();
        return file;
    }

    // A generous bound keeps a broken run from hanging the test; it is never reached when the
    // run is right.
    void WaitForOthers(std::size_t index) {
        const auto waits = waitsFor.find(index);
        if (!sideBySide_ || waits == waitsFor.end())
            return;
        std::unique_lock lock(mutex_);
        const bool done = changed_.wait_for(lock, 60s, [&] {
            return std::includes(done_.begin(), done_.end(), waits->second.begin(),
                                 waits->second.end());
        });
        EXPECT_TRUE(done) << "file " << index << " waited in vain";
    }

    void Commit(std::size_t index, std::optional<TTargetFile>& file) {
        EXPECT_EQ(std::this_thread::get_id(), caller_) << "at commit " << index;
        if (failsToCommit && index == *failsToCommit)
            throw EWriteError();
        if (!file)
            return;
        const bool durable = file->Durable();
        file->Commit();
        std::lock_guard lock(mutex_);
        durableAtCommit_ += durable ? 1 : 0;
        committed_.push_back(index);
        // In place: this target and the earlier ones, nothing of any later file but the old
        // files that were there before.
        std::set<std::string> names = before_;
        for (const std::size_t done : committed_)
            names.insert(TargetOf(done));
        const std::vector<std::string> expected(names.begin(), names.end());
        std::vector<std::string> visible;
        for (const std::string& name : Folder())
            if (name[0] != '.')
                visible.push_back(name);
        EXPECT_EQ(visible, expected) << "at commit " << index;
    }

    std::vector<TKind> kinds_;
    test::TScratchDir dir_;
    std::set<std::string> before_;
    std::optional<TBatchDurability> durability_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::size_t> done_;
    std::vector<std::size_t> committed_;
    std::size_t durableAtCommit_ = 0;
    unsigned running_ = 0;
    bool sideBySide_ = false;
    std::thread::id caller_;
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

// Files held until later ones are done still take their names first: in list order, whichever
// finishes first.
TEST(SideBySideRun, CommitsInListOrderWhereverTheSlowFilesAre) {
    const std::vector<std::map<std::size_t, std::set<std::size_t>>> holds = {
        {{0, {1, 2, 3, 4, 5, 6}}},
        {{3, {4, 5, 6}}},
        {{6, {}}},
        {{0, {1}}, {2, {3}}, {4, {5}}},
    };
    for (const unsigned workers : {2u, 3u, 8u}) {
        for (std::size_t list = 0; list < holds.size(); ++list) {
            SCOPED_TRACE("workers " + std::to_string(workers) + ", list " + std::to_string(list));
            TFakeJobs fake(std::vector<TKind>(7, TKind::Fast));
            fake.waitsFor = holds[list];
            const TOutcome outcome = fake.Run(workers);
            EXPECT_EQ(outcome.committed, Indices(7));
            EXPECT_EQ(outcome.folder, TargetsOf(Indices(7)));
            EXPECT_EQ(outcome.failure, "");
        }
    }
}

// Many small targets finish faster than their syncs. Where one syncfs of their file system
// covers them, a few syncs make them all durable (a target that waits alone takes its own
// fdatasync, which writes back nothing of other programs); where it
// does not (FUSE, NFS), each target takes its own fdatasync and no syncfs is made. Either way
// every one of them is on the disk before it takes its name, in list order, one by one as side
// by side, and the run's end syncs the folder (and confirms the file system through one more
// syncfs where it is trusted).
TEST(SideBySideRun, SyncsTargetsInGroupsWhereSyncfsCoversThemAndEachAloneElsewhere) {
    constexpr std::size_t kFiles = 300;
    for (const bool trusted : {true, false}) {
        for (const unsigned workers : {1u, 8u}) {
            SCOPED_TRACE(std::string(trusted ? "syncfs trusted" : "syncfs not trusted") +
                         ", workers " + std::to_string(workers));
            Faults().Reset();
            TFakeJobs fake(std::vector<TKind>(kFiles, TKind::Fast));
            fake.policy.calls = &test::FaultyCalls();
            fake.syncfsReports = trusted ? +[](long) { return true; } : +[](long) { return false; };
            TBatchJobs jobs = fake.Jobs();
            const TOutcome outcome = fake.Run(workers, jobs);
            jobs.durability->MakeNamesDurable();
            EXPECT_EQ(outcome.committed, Indices(kFiles));
            EXPECT_EQ(fake.DurableAtCommit(), kFiles);
            EXPECT_EQ(outcome.folder, TargetsOf(Indices(kFiles)));
            EXPECT_EQ(Faults().Count(TCall::Fsync), 1u);
            if (trusted) {
                EXPECT_GE(Faults().Count(TCall::Syncfs), 2u);
                EXPECT_LE(Faults().Count(TCall::Syncfs) + Faults().Count(TCall::Fdatasync),
                          kFiles / 4);
            } else {
                EXPECT_EQ(Faults().Count(TCall::Fdatasync), kFiles);
                EXPECT_EQ(Faults().Count(TCall::Syncfs), 0u);
            }
        }
    }
    Faults().Reset();
}

// A sync that fails is a failure of its file, met in its turn: one that may come from a
// shortage (no space, an I/O error) is done again alone and the run goes on, one by one as side
// by side. Here every syncfs fails, so that each target falls back to its own fdatasync, and
// then one of those fails too, at every place of the run. This hung one by one once: the files
// after the failed one were never converted again.
TEST(SideBySideRun, AFailedSyncIsDoneAgainAloneAndTheRunGoesOn) {
    constexpr std::size_t kFiles = 12;
    for (const int error : {ENOSPC, EIO}) {
        for (const unsigned workers : {1u, 2u, 4u}) {
            for (std::uint64_t nth = 1; nth <= kFiles + 1; ++nth) {
                SCOPED_TRACE("errno " + std::to_string(error) + ", workers " +
                             std::to_string(workers) + ", fdatasync " + std::to_string(nth));
                Faults().Reset();
                Faults().FailEvery(TCall::Syncfs, error);
                Faults().FailNth(TCall::Fdatasync, nth, error);
                TFakeJobs fake(std::vector<TKind>(kFiles, TKind::Fast));
                fake.policy.calls = &test::FaultyCalls();
                fake.syncfsReports = +[](long) { return true; };
                const TOutcome outcome = fake.Run(workers);
                EXPECT_EQ(outcome.failure, "");
                EXPECT_EQ(outcome.committed, Indices(kFiles));
                EXPECT_EQ(outcome.folder, TargetsOf(Indices(kFiles)));
                EXPECT_EQ(fake.DurableAtCommit(), kFiles);
            }
        }
    }
    Faults().Reset();
}

// While the first file is still being converted, the workers go on with the files after it,
// but never further than the look-ahead past the next commit.
TEST(SideBySideRun, LooksAheadAsFarAsItMayAndNoFurther) {
    for (const unsigned workers : {2u, 3u}) {
        SCOPED_TRACE(workers);
        const std::size_t lookAhead = LookAheadFor(workers);
        EXPECT_GE(lookAhead, 2 * workers);
        TFakeJobs fake(std::vector<TKind>(3 * lookAhead, TKind::Fast));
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
        const TOutcome outcome = fake.Run(workers);
        std::set<std::size_t> expected;
        for (std::size_t i = 0; i < lookAhead; ++i)
            expected.insert(i);
        EXPECT_EQ(startedBeforeFirstCommit, expected);
        EXPECT_EQ(outcome.committed, Indices(3 * lookAhead));
    }
}

// The failure reported is the first one in list order, even where a later file fails sooner;
// the files before it are in place, and of the failing file and every later one nothing is left,
// named target or temporary file: exactly what one by one gives.
TEST(SideBySideRun, TheFirstFailureInListOrderWinsAndNothingLaterIsLeft) {
    struct TCase {
        std::vector<TKind> kinds;
        std::map<std::size_t, std::set<std::size_t>> waitsFor;
        std::size_t firstFailure;
    };
    const TCase cases[] = {
        {{TKind::Fails, TKind::Fast, TKind::Fast, TKind::Fast}, {}, 0},
        {{TKind::Fast, TKind::Fast, TKind::Fails, TKind::Fails, TKind::Fast}, {{1, {2}}}, 2},
        // The later failure comes first in time: the held one before it must still win.
        {{TKind::Fast, TKind::Fast, TKind::Fast, TKind::Fast, TKind::Fails, TKind::Fast},
         {{1, {2, 3, 4}}},
         4},
        {{TKind::Fast, TKind::Fails, TKind::Fails, TKind::Fast, TKind::Fast, TKind::Fast},
         {{0, {1}}},
         1},
        {{TKind::Fast, TKind::Fast, TKind::Fast, TKind::Fast, TKind::Fast, TKind::Fast, TKind::Fast,
          TKind::Fails},
         {{6, {7}}},
         7},
    };
    for (const bool unnamed : {true, false}) {
        for (const TCase& c : cases) {
            TFakeJobs reference(c.kinds);
            reference.policy.unnamedFiles = unnamed;
            const TOutcome expected = reference.Run(1);
            EXPECT_EQ(expected.failure, EJPEG(static_cast<int>(c.firstFailure)).Message());
            EXPECT_EQ(expected.committed, Indices(c.firstFailure));
            EXPECT_EQ(expected.folder, TargetsOf(Indices(c.firstFailure)));
            for (const unsigned workers : {2u, 4u}) {
                SCOPED_TRACE("unnamed " + std::to_string(unnamed) + ", workers " +
                             std::to_string(workers) + ", first failure " +
                             std::to_string(c.firstFailure));
                TFakeJobs fake(c.kinds);
                fake.policy.unnamedFiles = unnamed;
                fake.waitsFor = c.waitsFor;
                EXPECT_EQ(fake.Run(workers), expected);
            }
        }
    }
}

// A target that cannot be put in place ends the run with its own error: the files before it
// are in place, and of it and every later file nothing is left.
TEST(SideBySideRun, ATargetThatCannotBePutInPlaceEndsTheRun) {
    for (const unsigned workers : {1u, 2u, 8u}) {
        for (const std::size_t failing : {std::size_t{0}, std::size_t{5}, std::size_t{199}}) {
            SCOPED_TRACE("workers " + std::to_string(workers) + ", failing " +
                         std::to_string(failing));
            TFakeJobs fake(std::vector<TKind>(200, TKind::Fast));
            fake.failsToCommit = failing;
            const TOutcome outcome = fake.Run(workers);
            EXPECT_EQ(outcome.failure, EWriteError().Message());
            EXPECT_EQ(outcome.committed, Indices(failing));
            EXPECT_EQ(outcome.folder, TargetsOf(Indices(failing)));
        }
    }
}

// A file that fails only because other files were held at the same time (here: no target can
// be created while another file is being converted, as when the descriptors run out) is done
// again alone, and the run goes on; a file that fails alone too fails the run.
TEST(SideBySideRun, AFileThatFailsBesideOthersIsDoneAgainAlone) {
    for (const std::size_t crowded : {std::size_t{0}, std::size_t{3}, std::size_t{7}}) {
        SCOPED_TRACE(crowded);
        TFakeJobs fake(std::vector<TKind>(8, TKind::Fast));
        // Hidden temporary files show what the run still holds.
        fake.policy.unnamedFiles = false;
        // The crowded file fails while the files after it are under way.
        if (crowded < 7)
            fake.waitsFor[crowded] = {crowded + 1};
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
        const TOutcome outcome = fake.Run(4);
        EXPECT_EQ(attempts, 2);
        EXPECT_EQ(outcome.committed, Indices(8));
        EXPECT_EQ(outcome.folder, TargetsOf(Indices(8)));
    }

    for (const unsigned workers : {1u, 3u}) {
        TFakeJobs fake(std::vector<TKind>(6, TKind::Fast));
        fake.check = [&](std::size_t index, unsigned) {
            if (index == 2)
                throw EFCreateError("/nirgends/" + TargetOf(index));
        };
        const TOutcome outcome = fake.Run(workers);
        EXPECT_EQ(outcome.failure,
                  "Datei /nirgends/" + TargetOf(2) + " kann nicht erstellt werden");
        EXPECT_EQ(outcome.folder, TargetsOf({0, 1}));
    }
}

// The files this process holds open that are no name's any more: the old files a batch holds
// until it lets them go.
std::size_t HeldOldFiles() {
    std::size_t held = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.ends_with(" (deleted)"))
            ++held;
    }
    return held;
}

// A file done again alone after a failure that may be a shortage finds every old file the batch
// let go gone: their space may be what it ran short of.
TEST(SideBySideRun, AFileDoneAgainAloneFindsTheOldFilesGone) {
    constexpr std::size_t kFiles = 8;
    constexpr std::size_t kFailing = 5;
    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        TFakeJobs fake(std::vector<TKind>(kFiles, TKind::Fast));
        // Every target replaces an old file, so the files before the failing one leave old files
        // to let go.
        for (std::size_t i = 0; i < kFiles; ++i)
            test::WriteBytes(fake.Dir() / TargetOf(i), std::vector<std::uint8_t>(100, 'o'));
        const std::size_t heldBefore = HeldOldFiles();
        int attempts = 0;
        fake.check = [&](std::size_t index, unsigned) {
            if (index != kFailing)
                return;
            // No space on the disk for its bytes, the first time.
            if (++attempts == 1)
                throw EWriteError();
            EXPECT_EQ(HeldOldFiles(), heldBefore);
        };
        const TOutcome outcome = fake.Run(workers);
        EXPECT_EQ(attempts, 2);
        EXPECT_EQ(outcome.committed, Indices(kFiles));
    }
}

// A system error of the C++ library (here a thread's EAGAIN) that a file meets alone too ends
// the run with a German message, not the library's English one.
TEST(SideBySideRun, ASystemErrorEndsTheRunInGerman) {
    for (const unsigned workers : {1u, 2u}) {
        TFakeJobs fake(std::vector<TKind>(4, TKind::Fast));
        fake.check = [&](std::size_t index, unsigned) {
            if (index == 1)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        const TOutcome outcome = fake.Run(workers);
        EXPECT_EQ(outcome.failure, EWin32Error(kErrorNotEnoughMemory).Message());
        EXPECT_EQ(outcome.folder, TargetsOf({0}));
    }
}

// A file that reads what an earlier one writes starts only once every earlier file is in place,
// one by one (where earlier targets may wait for a sync) as side by side.
TEST(SideBySideRun, AFileWaitingForEarlierOnesStartsAfterTheirCommits) {
    for (const unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        TFakeJobs fake(std::vector<TKind>(6, TKind::Fast));
        // Held, the first file is still under way when the workers reach the fourth.
        fake.waitsFor[0] = {1, 2};
        std::map<std::size_t, std::size_t> committedAtStart;
        fake.onStart = [&](std::size_t index, std::size_t committed) {
            committedAtStart[index] = committed;
        };
        TBatchJobs jobs = fake.Jobs();
        jobs.readsUnnamedTarget = [](std::size_t index, std::size_t) {
            return index == 3 || index == 5;
        };
        const TOutcome outcome = fake.Run(workers, jobs);
        EXPECT_EQ(committedAtStart[3], 3u);
        EXPECT_EQ(committedAtStart[5], 5u);
        EXPECT_EQ(outcome.committed, Indices(6));
    }
}

// A file that needs no target is still told to the run in its turn, with no target, and the
// files around it commit as ever, side by side and one by one.
TEST(SideBySideRun, ASkippedFileIsCountedInItsTurnWithoutATarget) {
    for (const unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        TFakeJobs fake(std::vector<TKind>(7, TKind::Fast));
        TBatchJobs jobs = fake.Jobs();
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
            commit(index, file);
        };
        const TOutcome outcome = fake.Run(workers, jobs);
        EXPECT_EQ(
            told,
            (std::vector<std::pair<std::size_t, bool>>{
                {0, true}, {1, false}, {2, true}, {3, true}, {4, false}, {5, true}, {6, true}}));
        EXPECT_EQ(outcome.folder, TargetsOf({0, 2, 3, 5, 6}));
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
            TFakeJobs fake(std::vector<TKind>(20, TKind::Fast));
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
            // The threads of this process while a file is converted: the workers that started,
            // and this one.
            std::atomic<std::size_t> threads{0};
            fake.check = [&threads](std::size_t, unsigned) {
                const auto tasks = std::distance(fs::directory_iterator("/proc/self/task"),
                                                 fs::directory_iterator());
                threads = std::max(threads.load(), static_cast<std::size_t>(tasks));
            };
            const TBatchJobs jobs = fake.Jobs();
            TSideBySideRun run(jobs, 256);
            run.Run();
            EXPECT_GE(threads.load(), 2u);
            EXPECT_LT(threads.load(), 256u);
            EXPECT_EQ(fake.Folder(), TargetsOf(Indices(20)));
        }),
        0);
}
#endif

}  // namespace
}  // namespace tessaro::conversion
