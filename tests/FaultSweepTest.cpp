// Every call a batch makes on files, failed in turn: for each kind of call and each k, a batch
// whose k-th call of that kind fails (with ENOSPC and EIO, a sync also with EINTR, ENOSYS,
// EINVAL and EBADF) must end, and end right. Exit status 0 (no exception) only with every target
// byte for byte the clean run's; a failure only with a German message, the new targets a clean
// prefix of the list and every later old target unharmed; never a hidden or scratch file left
// behind; and in the log of the calls, every target named only after a sync that covered its
// data and reported no failure that could have been its (test::OrderFault). Paced runs, whose
// writes and syncs take as long as on a disk, let a syncfs run on the durability's own thread
// while targets complete, and fail that one alone, or the k-th sync. The batch is of twelve files,
// some large enough to be written in several bands, half of them replacing old targets, to JPEG and
// to BMP, one by one and side by side, on the file systems' three ways of making targets.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "FaultyCalls.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "conversion/BatchRun.h"
#include "platform/system/Exception.h"

namespace tessaro::conversion {
namespace {

namespace fs = std::filesystem;
using test::Faults;
using test::TCall;

constexpr std::size_t kFiles = 12;

// The folders of the sweep on a tmpfs where there is one, so that its syncs cost nothing: the
// calls and their order are those of any file system whose syncfs is trusted.
fs::path SweepRoot() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return fs::temp_directory_path();
}

// How the targets of a variant are made.
struct TVariant {
    const char* name;
    // ext4, XFS and tmpfs: one syncfs for many; elsewhere an fdatasync each.
    bool syncfsTrusted;
    // FAT through FUSE: named temporary files, written front to back (a scratch file in TMPDIR).
    bool namedInOrder;
    // A file system without fallocate, which ftruncate extends instead.
    bool noFallocate;
};

class FaultSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = SweepRoot() / ("tessaro-sweep-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (const char* folder : {"bmp", "jpg", "ziel", "tmp"})
            fs::create_directories(root_ / folder);
        // One picture of two bands and eleven small ones; the JPEG sources are cjpeg's.
        for (std::size_t i = 0; i < kFiles; ++i) {
            // Over 1 MiB of 24-bit rows: two bands when written as a bitmap.
            const int width = i == 7 ? 640 : 40 + 7 * static_cast<int>(i);
            const int height = i == 7 ? 560 : 30 + 5 * static_cast<int>(i);
            const fs::path bmp = root_ / "bmp" / Name(i, "bmp");
            test::WriteBytes(
                bmp,
                test::EncodeBmp(
                    test::MakeTestPicture(width, height, 24, static_cast<std::uint32_t>(i)), 24));
            ASSERT_EQ(test::RunCommand("cjpeg -quality 85 " + test::Quoted(bmp) + " > " +
                                       test::Quoted(root_ / "jpg" / Name(i, "jpg"))),
                      0);
        }
        previousTmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    }

    void TearDown() override {
        Faults().Reset();
        if (previousTmpdir_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", previousTmpdir_.c_str(), 1);
        fs::remove_all(root_);
    }

    static std::string Name(std::size_t i, const char* extension) {
        return "p" + std::to_string(10 + i) + "." + extension;
    }

    // Half of the targets exist already, with bytes of their own.
    void PutOldTargets(const char* extension) {
        fs::remove_all(root_ / "ziel");
        fs::create_directories(root_ / "ziel");
        for (std::size_t i = 0; i < kFiles; i += 2)
            test::WriteBytes(root_ / "ziel" / Name(i, extension), OldBytes(i));
    }

    static std::vector<std::uint8_t> OldBytes(std::size_t i) {
        const std::string text = "alt " + std::to_string(i);
        return {text.begin(), text.end()};
    }

    TBatchRequest Request(TConversion conversion, unsigned jobs, const TVariant& variant) const {
        const bool toJpeg = conversion == TConversion::ToJpeg;
        TBatchRequest request;
        request.sourceDirectory = root_ / (toJpeg ? "bmp" : "jpg");
        request.targetDirectory = root_ / "ziel";
        for (std::size_t i = 0; i < kFiles; ++i)
            request.names.Append(Name(i, toJpeg ? "bmp" : "jpg"));
        request.conversion = conversion;
        request.sourceType = toJpeg ? TSourceType::Bitmaps : TSourceType::Jpeg;
        request.jobs = jobs;
        request.targetPolicy.calls = &test::FaultyCalls();
        request.targetPolicy.unnamedFiles = !variant.namedInOrder;
        request.targetPolicy.positionalWrites = !variant.namedInOrder;
        if (!variant.syncfsTrusted)
            request.syncfsReports = [](long) { return false; };
        return request;
    }

    // Runs the batch under the watchdog; the message it failed with, empty for success.
    static std::string Run(const TBatchRequest& request, const std::string& what) {
        std::string failure;
        test::RunWatched(what, [&] {
            try {
                RunBatch(request);
            } catch (const Exception& e) {
                failure = e.Message().empty() ? "(leer)" : e.Message();
            }
        });
        return failure;
    }

    // What is wrong with the target folder and the temporary folder after a run that ended with
    // `failure`, given the clean run's targets; empty where nothing is.
    std::string Judge(const std::string& failure, const char* extension,
                      const std::vector<std::vector<std::uint8_t>>& clean) const {
        for (const fs::path& folder : {root_ / "ziel", root_ / "tmp"})
            for (const std::string& name : test::FileNames(folder))
                if (name[0] == '.' || folder.filename() == "tmp")
                    return "left behind: " + name;
        std::size_t prefix = 0;
        while (prefix < kFiles && Holds(Name(prefix, extension), clean[prefix]))
            ++prefix;
        if (failure.empty())
            return prefix == kFiles ? "" : "exit 0 but target " + std::to_string(prefix) + " wrong";
        for (std::size_t i = prefix; i < kFiles; ++i) {
            const bool old = i % 2 == 0;
            const fs::path target = root_ / "ziel" / Name(i, extension);
            if (old ? !Holds(Name(i, extension), OldBytes(i)) : fs::exists(target))
                return "after " + failure + ": target " + std::to_string(i) +
                       " neither old nor absent";
        }
        return "";
    }

    bool Holds(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const fs::path path = root_ / "ziel" / name;
        return fs::exists(path) && test::ReadBytes(path) == bytes;
    }

    fs::path root_;
    std::string previousTmpdir_;
};

// The errors each kind of call fails with: a full disk and a failed write for every call; for
// the syncs also what a signal, a sandbox or seccomp filter (ENOSYS), a file system that cannot
// sync (EINVAL) or a closed descriptor (EBADF) answer, none of which is a sync.
std::vector<int> ErrorsOf(TCall call) {
    if (call == TCall::Fdatasync || call == TCall::Fsync || call == TCall::Syncfs)
        return {ENOSPC, EIO, EINTR, ENOSYS, EINVAL, EBADF};
    return {ENOSPC, EIO};
}

// The error's symbolic name as glibc knows it ("EIO"), for the sweep's case names.
std::string ErrorName(int error) {
    const char* name = ::strerrorname_np(error);
    return name ? name : std::to_string(error);
}

const TVariant kVariants[] = {
    {"ext4, XFS, tmpfs", true, false, false},
    {"FUSE, NFS", false, false, false},
    {"no fallocate", true, false, true},
    {"FAT through FUSE", false, true, false},
};

// One conversion, one way of making targets and one number of jobs a test, so that CTest runs
// them side by side.
class EveryFailingCall
    : public FaultSweep,
      public ::testing::WithParamInterface<std::tuple<TConversion, std::size_t, unsigned>> {};

TEST_P(EveryFailingCall, EndsTheRunRightly) {
    const auto [conversion, variantIndex, jobs] = GetParam();
    const TVariant& variant = kVariants[variantIndex];
    const char* extension = TargetExtensionOf(conversion);
    const std::string config = std::string("to ") + extension + ", " + variant.name + ", --jobs " +
                               (jobs == 0 ? "default" : std::to_string(jobs));
    const auto plainPlan = [&] {
        Faults().Reset();
        if (variant.noFallocate)
            Faults().FailEvery(TCall::Fallocate, EOPNOTSUPP);
    };
    // The clean run: its targets, and how many calls of each kind it makes.
    PutOldTargets(extension);
    plainPlan();
    const TBatchRequest request = Request(conversion, jobs, variant);
    ASSERT_EQ(Run(request, config), "") << config;
    ASSERT_EQ(test::OrderFault(test::LoggedCalls(), true), "") << config;
    std::vector<std::vector<std::uint8_t>> clean;
    for (std::size_t i = 0; i < kFiles; ++i)
        clean.push_back(test::ReadBytes(root_ / "ziel" / Name(i, extension)));
    std::vector<std::uint64_t> counts(test::kCallKinds);
    for (std::size_t kind = 0; kind < test::kCallKinds; ++kind)
        counts[kind] = Faults().Count(static_cast<TCall>(kind));
    std::uint64_t runs = 0;
    std::uint64_t wrong = 0;
    // One run under the plan `arrange` made: its bytes judged, and its log by the order oracle.
    const auto judged = [&](const std::string& what, const std::function<void()>& arrange) {
        PutOldTargets(extension);
        plainPlan();
        arrange();
        const std::string failure = Run(request, what);
        std::string fault = Judge(failure, extension, clean);
        if (fault.empty())
            fault = test::LogOverflowed() ? "the log overflowed"
                                          : test::OrderFault(test::LoggedCalls(), failure.empty());
        ++runs;
        if (!fault.empty()) {
            ++wrong;
            ADD_FAILURE() << what << ": " << fault << "\n" << test::Timeline(test::LoggedCalls());
        }
    };
    std::printf("%s: calls of each kind in a clean run:", config.c_str());
    for (std::size_t kind = 0; kind < test::kCallKinds; ++kind) {
        const auto call = static_cast<TCall>(kind);
        if (variant.noFallocate && call == TCall::Fallocate)
            continue;
        std::printf(" %s %llu", test::NameOf(call), static_cast<unsigned long long>(counts[kind]));
        // Side by side, syncs may group differently from run to run: one more k than the clean
        // run made reaches a run that makes one more. The last k is the last sync alone.
        const std::uint64_t last = counts[kind] + (counts[kind] > 0 ? 1 : 0);
        for (const int error : ErrorsOf(call)) {
            for (std::uint64_t k = 1; k <= last; ++k) {
                judged(config + ", " + test::NameOf(call) + " " + std::to_string(k) +
                           " failing with " + ErrorName(error),
                       [&] { Faults().FailNth(call, k, error); });
            }
        }
    }
    std::printf("\n");
    // Writes paced and syncs slowed, as on a real disk, so that targets complete while a syncfs
    // runs on the durability's own thread: that one failing alone, the k-th syncfs failing, and
    // the k-th fdatasync.
    const auto paced = [] {
        Faults().Stall(TCall::Write, std::chrono::microseconds(300));
        Faults().Stall(TCall::Pwrite, std::chrono::microseconds(300));
        Faults().Stall(TCall::Syncfs, std::chrono::microseconds(3000));
        Faults().Stall(TCall::Fdatasync, std::chrono::microseconds(500));
    };
    for (const int error : ErrorsOf(TCall::Syncfs)) {
        judged(config + ", paced, every background syncfs failing with " + ErrorName(error), [&] {
            paced();
            Faults().FailEveryOffThisThread(TCall::Syncfs, error);
        });
        for (const TCall call : {TCall::Syncfs, TCall::Fdatasync}) {
            const std::uint64_t index = static_cast<std::size_t>(call);
            for (std::uint64_t k = 1; k <= counts[index] + 1; ++k) {
                judged(config + ", paced, " + test::NameOf(call) + " " + std::to_string(k) +
                           " failing with " + ErrorName(error),
                       [&] {
                           paced();
                           Faults().FailNth(call, k, error);
                       });
            }
        }
    }
    std::printf("%s: runs %llu, ended wrong %llu\n", config.c_str(),
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(wrong));
}

std::string SweepName(
    const ::testing::TestParamInfo<std::tuple<TConversion, std::size_t, unsigned>>& info) {
    const auto& [conversion, variant, jobs] = info.param;
    return std::string(conversion == TConversion::ToJpeg ? "ToJpeg" : "ToBmp") + "_" +
           std::to_string(variant) + "_jobs" + (jobs == 0 ? "Default" : std::to_string(jobs));
}

INSTANTIATE_TEST_SUITE_P(Batches, EveryFailingCall,
                         ::testing::Combine(::testing::Values(TConversion::ToJpeg,
                                                              TConversion::ToBmp),
                                            ::testing::Values(std::size_t{0}, std::size_t{1},
                                                              std::size_t{2}, std::size_t{3}),
                                            ::testing::Values(0u, 1u, 2u, 4u)),
                         SweepName);

}  // namespace
}  // namespace tessaro::conversion
