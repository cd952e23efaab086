// The batch run and tessaro-batch: target names, the order of work, what a failure leaves
// behind, and the command line's interface.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <typeinfo>

#include "TestPictures.h"
#include "TestSupport.h"
#include "conversion/BatchRun.h"
#include "conversion/SideBySideRun.h"
#include "platform/system/Exception.h"
#include "platform/system/ProcessLimits.h"

namespace tessaro::conversion {
namespace {

namespace fs = std::filesystem;
using test::Quoted;
using test::TScratchDir;

TEST(TargetName, CutsExactlyThreeCharactersAndAppendsTheExtension) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"urlaub.jpg", "bmp", "urlaub.bmp"},
        {"foto.jpeg", "bmp", "foto.jbmp"},
        {"Bild.BMP", "jpg", "Bild.jpg"},
        {"bild.bmp", "pcx", "bild.pcx"},
        {"Grüße.bmp", "jpg", "Grüße.jpg"},
        {"abcä", "pcx", "apcx"},
        {"ab", "jpg", "jpg"},
    };
    for (const auto& [name, extension, target] : cases)
        EXPECT_EQ(TargetName(name, extension), target) << name;
}

TEST(NormalizedDirectory, AppendsASlashExceptAtTheRoot) {
    EXPECT_EQ(NormalizedDirectory("/"), "/");
    EXPECT_EQ(NormalizedDirectory("/home/bilder"), "/home/bilder/");
    EXPECT_EQ(NormalizedDirectory("/home/bilder/"), "/home/bilder/");
}

class Batch : public ::testing::Test {
  protected:
    void WriteGoodBmp(const std::string& name) {
        test::WriteBytes(source_.Path() / name,
                         test::EncodeBmp(test::MakeTestPicture(9, 7, 24, 3), 24));
    }
    void WriteBadBmp(const std::string& name) {
        test::WriteBytes(source_.Path() / name, {'B', 'M', 1, 2, 3});
    }
    TBatchRequest Request(std::vector<fs::path> names,
                          TConversion conversion = TConversion::ToJpeg) {
        TBatchRequest request;
        request.sourceDirectory = source_.Path();
        request.targetDirectory = target_.Path();
        request.names = TNames(names);
        request.conversion = conversion;
        request.ditherSeed = 7;
        return request;
    }
    std::vector<std::string> Targets() const { return test::FileNames(target_.Path()); }

    TScratchDir source_, target_;
};

TEST_F(Batch, ConvertsOnlyTheNamedFilesInListOrder) {
    WriteGoodBmp("a.bmp");
    WriteGoodBmp("b.bmp");
    WriteGoodBmp("c.bmp");
    RunBatch(Request({"a.bmp", "c.bmp"}));
    EXPECT_EQ(Targets(), (std::vector<std::string>{"a.jpg", "c.jpg"}));
}

TEST_F(Batch, AnEmptyListWritesNothing) {
    WriteGoodBmp("a.bmp");
    RunBatch(Request({}));
    EXPECT_TRUE(Targets().empty());
}

TEST_F(Batch, TheFirstFailureEndsTheRunAndKeepsEarlierTargets) {
    WriteGoodBmp("a.bmp");
    WriteBadBmp("b.bmp");
    WriteGoodBmp("c.bmp");
    try {
        RunBatch(Request({"a.bmp", "b.bmp", "c.bmp"}));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Stream-Read-Fehler");
    }
    EXPECT_EQ(Targets(), std::vector<std::string>{"a.jpg"});
}

TEST_F(Batch, ADamagedFirstFileStopsBeforeTheSecond) {
    fs::copy_file(test::CorpusDir() / "jpeg/pillow/hopper.jpg",
                  source_.Path() / "a.bmp");  // a JPEG named .bmp
    WriteGoodBmp("b.bmp");
    try {
        RunBatch(Request({"a.bmp", "b.bmp"}));
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Bitmap ist ungültig");
    }
    EXPECT_TRUE(Targets().empty());
}

TEST_F(Batch, ReportsMissingSourcesAndUncreatableTargetsWithTheirPaths) {
    try {
        RunBatch(Request({"fehlt.bmp"}));
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Datei " + (source_.Path() / "fehlt.bmp").string() +
                                   " kann nicht geöffnet werden");
    }

    WriteGoodBmp("a.bmp");
    const fs::path readOnly = target_.Path() / "a.jpg";
    test::WriteBytes(readOnly, {1, 2, 3});
    fs::permissions(readOnly, fs::perms::owner_read);
    try {
        RunBatch(Request({"a.bmp"}));
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Datei " + readOnly.string() + " kann nicht erstellt werden");
    }
    EXPECT_EQ(test::ReadBytes(readOnly), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(Targets(), std::vector<std::string>{"a.jpg"});
}

TEST_F(Batch, AnEmptyBitmapGivesAnEmptyTargetAndReplacesAnOldOne) {
    test::WriteBytes(source_.Path() / "leer.bmp", {});
    test::WriteBytes(target_.Path() / "leer.jpg", {7, 7});
    RunBatch(Request({"leer.bmp"}));
    EXPECT_EQ(fs::file_size(target_.Path() / "leer.jpg"), 0u);
}

TEST_F(Batch, SourceAndTargetMayBeTheSameFolder) {
    WriteGoodBmp("a.bmp");
    TBatchRequest request = Request({"a.bmp"});
    request.targetDirectory = request.sourceDirectory;
    RunBatch(request);
    EXPECT_TRUE(fs::exists(source_.Path() / "a.jpg"));
}

TEST_F(Batch, AnEmptyDirectoryIsRefusedNotTakenForTheRoot) {
    WriteGoodBmp("a.bmp");
    for (const bool emptySource : {true, false}) {
        TBatchRequest request = Request({"a.bmp"});
        (emptySource ? request.sourceDirectory : request.targetDirectory).clear();
        try {
            RunBatch(request);
            FAIL();
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), "Ungültiger Dateiname");
        }
    }
    EXPECT_TRUE(Targets().empty());
}

// What a batch left in a target folder: every file's name and bytes, hidden files included.
std::map<std::string, std::vector<std::uint8_t>> FolderContents(const fs::path& dir) {
    std::map<std::string, std::vector<std::uint8_t>> contents;
    for (const std::string& name : test::FileNames(dir))
        contents[name] = test::ReadBytes(dir / name);
    return contents;
}

// The outcome of one run: the failure's type and message ("" for none) and the target folder.
struct TOutcome {
    std::string failure;
    std::map<std::string, std::vector<std::uint8_t>> targets;
};

// A damaged file in the middle of a list, a large first file that finishes last, and small
// ones after it that finish first: side by side, the run must still end as the one-by-one run
// does, with the same targets, the same error, and no target or temporary file of a later file.
TEST_F(Batch, SideBySideEndsExactlyAsOneByOne) {
    test::WriteBytes(source_.Path() / "a.bmp",
                     test::EncodeBmp(test::MakeTestPicture(700, 500, 24, 1), 24));
    WriteGoodBmp("b.bmp");
    WriteBadBmp("c.bmp");
    WriteGoodBmp("d.bmp");
    test::WriteBytes(source_.Path() / "e.bmp",
                     test::EncodeBmp(test::MakeTestPicture(300, 200, 8, 2), 8));
    const std::vector<fs::path> names = {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"};
    for (const TConversion conversion : {TConversion::ToPcx, TConversion::ToJpeg}) {
        std::map<unsigned, TOutcome> outcomes;
        for (const unsigned jobs : {1u, 4u}) {
            TScratchDir target;
            TBatchRequest request = Request(names, conversion);
            request.targetDirectory = target.Path();
            request.jobs = jobs;
            try {
                RunBatch(request);
            } catch (const Exception& e) {
                outcomes[jobs].failure = typeid(e).name() + std::string(": ") + e.Message();
            }
            outcomes[jobs].targets = FolderContents(target.Path());
        }
        const char* extension = TargetExtensionOf(conversion);
        EXPECT_EQ(outcomes[1].failure,
                  typeid(EReadError).name() + std::string(": Stream-Read-Fehler"));
        std::vector<std::string> targetNames;
        for (const auto& [name, bytes] : outcomes[4].targets)
            targetNames.push_back(name);
        EXPECT_EQ(targetNames, (std::vector<std::string>{std::string("a.") + extension,
                                                         std::string("b.") + extension}));
        EXPECT_EQ(outcomes[4].failure, outcomes[1].failure) << extension;
        EXPECT_TRUE(outcomes[4].targets == outcomes[1].targets) << extension;
    }
}

// Each target is put in place only after every earlier one, even where later files finish
// first, and the whole list arrives byte for byte as one by one.
TEST_F(Batch, SideBySideCommitsInListOrder) {
    std::vector<fs::path> names;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "bild" + std::to_string(10 + i) + ".bmp";
        const int side = i % 4 == 0 ? 600 : 20;
        test::WriteBytes(source_.Path() / name,
                         test::EncodeBmp(test::MakeTestPicture(side, side, 24, i), 24));
        names.push_back(name);
    }
    TScratchDir oneByOne;
    TBatchRequest request = Request(names, TConversion::ToPcx);
    request.targetDirectory = oneByOne.Path();
    request.jobs = 1;
    RunBatch(request);

    std::vector<std::string> committed;
    request = Request(names, TConversion::ToPcx);
    request.jobs = 3;
    request.committed = [&](const fs::path& target) {
        committed.push_back(target.filename().string());
        // In place: this target and the earlier ones, and nothing of any later file (whose
        // finished but uncommitted files are still hidden temporaries).
        std::vector<std::string> visible;
        for (const std::string& name : Targets())
            if (name[0] != '.')
                visible.push_back(name);
        EXPECT_EQ(visible, committed);
    };
    RunBatch(request);
    std::vector<std::string> expected;
    for (const fs::path& name : names)
        expected.push_back(TargetName(name, "pcx").string());
    EXPECT_EQ(committed, expected);
    EXPECT_TRUE(FolderContents(target_.Path()) == FolderContents(oneByOne.Path()));
}

// Side by side, every file is still seeded with the given seed, and without one every file
// gets a seed of its own.
TEST_F(Batch, SideBySideSeedsEveryFileAsOneByOne) {
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        test::WriteBytes(
            source_.Path() / name,
            test::EncodeBmp(test::UniformPicture(64, 64, RGBColor(128, 128, 128)), 24));
    const std::vector<fs::path> names = {"a.bmp", "b.bmp", "c.bmp"};
    for (const bool seeded : {true, false}) {
        TBatchRequest request = Request(names, TConversion::ToPcx);
        request.jobs = 3;
        if (!seeded)
            request.ditherSeed.reset();
        RunBatch(request);
        const auto a = test::ReadBytes(target_.Path() / "a.pcx");
        const auto b = test::ReadBytes(target_.Path() / "b.pcx");
        const auto c = test::ReadBytes(target_.Path() / "c.pcx");
        EXPECT_EQ(a == b && b == c, seeded);
        if (!seeded) {
            EXPECT_TRUE(a != b && b != c && a != c);
        }
    }
}

// To JPEG, "a.bmp" writes "a.jpg", which the list then reads as a bitmap: one by one that
// reads the new JPEG and fails, so side by side must not read the old file in its place.
TEST_F(Batch, AFileReadingAnEarlierTargetWaitsForIt) {
    WriteGoodBmp("a.bmp");
    WriteGoodBmp("a.jpg");
    TBatchRequest request = Request({"a.bmp", "a.jpg"});
    request.targetDirectory = request.sourceDirectory;
    request.jobs = 2;
    EXPECT_THROW(RunBatch(request), EInvalidGraphic);
}

// The processors a run of the default jobs takes: those of the affinity mask, fewer where a
// cgroup's CPU quota grants fewer (a container, a systemd slice); the quota itself is checked on
// folders of the test's own below.
TEST(UsableCpus, AreTheAffinityMaskOrFewer) {
    cpu_set_t own;
    ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
    const auto affinity = static_cast<unsigned>(CPU_COUNT(&own));
    const unsigned usable = UsableCpus();
    EXPECT_GE(usable, 1u);
    EXPECT_LE(usable, affinity);
    // Held to fewer processors (as taskset does), in a child so that this process keeps its own.
    // A quota below the mask bounds the child as it bounds this process.
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &own))
            allowed.push_back(cpu);
    for (const unsigned count : {1u, 2u}) {
        if (count > allowed.size())
            continue;
        const unsigned expected = usable < affinity ? std::min(count, usable) : count;
        const int status = test::ChildStatus([&] {
            cpu_set_t fewer;
            CPU_ZERO(&fewer);
            for (std::size_t i = 0; i < count; ++i)
                CPU_SET(allowed[i], &fewer);
            const bool held = ::sched_setaffinity(0, sizeof fewer, &fewer) == 0;
            return held && UsableCpus() == expected ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << count;
    }
}

// A cgroup's CPU quota, and those of the cgroups above it, bound the processors: the smallest
// quota rounded up to whole processors; "max" is none.
TEST(UsableCpus, ACgroupQuotaBoundsTheProcessors) {
    TScratchDir root;
    const fs::path inner = root.Path() / "slice" / "job";
    fs::create_directories(inner);
    const auto quota = [](const fs::path& folder, const std::string& text) {
        std::ofstream(folder / "cpu.max") << text << "\n";
    };
    EXPECT_EQ(CpusOfCgroupQuota(inner, root.Path()), std::nullopt);
    quota(inner, "max 100000");
    EXPECT_EQ(CpusOfCgroupQuota(inner, root.Path()), std::nullopt);
    quota(root.Path() / "slice", "150000 100000");
    EXPECT_EQ(CpusOfCgroupQuota(inner, root.Path()), 2u);
    quota(inner, "50000 100000");
    EXPECT_EQ(CpusOfCgroupQuota(inner, root.Path()), 1u);
    quota(inner, "400000 100000");
    EXPECT_EQ(CpusOfCgroupQuota(inner, root.Path()), 2u);
    // Above the root given, nothing counts.
    EXPECT_EQ(CpusOfCgroupQuota(inner, root.Path() / "slice" / "job"), 4u);
}

// tessaro-batch, run as a user would run it.
class BatchCommand : public Batch {
  protected:
    int RunCli(const std::string& arguments, std::string* errors = nullptr,
               const std::string& limits = "") {
        // Through bash, which parses the quoted arguments and sets the limits before it
        // becomes the program.
        const test::TProgramOutcome outcome = test::RunProgram(
            {"/bin/bash",
             {"-c", limits + "exec " + std::string(TESSARO_BATCH_EXE) + " " + arguments},
             {},
             {}});
        if (errors)
            *errors = outcome.errors;
        return outcome.status;
    }
    std::string Dirs() const { return Quoted(source_.Path()) + " " + Quoted(target_.Path()); }
};

TEST_F(BatchCommand, UsageErrorsExitWithTwo) {
    for (const char* arguments :
         {"", "--to gif a b", "--to bmp --from bmp a b", "--to jpeg --from jpeg a b",
          "--to pcx --seed x a b", "--to pcx a", "--from bmp a b", "--to pcx --jobs 0 a b",
          "--to pcx --jobs x a b", "--to pcx --jobs -1 a b", "--to pcx --jobs 2x a b",
          "--to pcx --jobs a b"}) {
        std::string errors;
        EXPECT_EQ(RunCli(arguments, &errors), 2) << arguments;
        EXPECT_EQ(errors.rfind("Aufruf: tessaro-batch", 0), 0u) << arguments;
    }
}

TEST_F(BatchCommand, WithoutNamesConvertsWhatTheFileListWouldShow) {
    WriteGoodBmp("b.BMP");
    WriteGoodBmp("a.bmp");
    WriteGoodBmp(".versteckt.bmp");
    test::WriteBytes(source_.Path() / "x.jpg", {});
    std::string errors;
    EXPECT_EQ(RunCli("--to pcx " + Dirs(), &errors), 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(Targets(), (std::vector<std::string>{"a.pcx", "b.pcx"}));
}

TEST_F(BatchCommand, JobsPicksHowManyFilesConvertSideBySide) {
    WriteGoodBmp("a.bmp");
    WriteGoodBmp("b.bmp");
    for (const char* jobs : {"1", "2", "16"}) {
        std::string errors;
        EXPECT_EQ(RunCli(std::string("--to pcx --seed 3 --jobs ") + jobs + " " + Dirs(), &errors),
                  0)
            << jobs;
        EXPECT_EQ(errors, "");
        EXPECT_EQ(Targets(), (std::vector<std::string>{"a.pcx", "b.pcx"}));
    }
}

// What a run left in a folder tree: every file with its bytes, every symbolic link with where
// it points, hidden files included.
std::map<std::string, std::string> TreeContents(const fs::path& root) {
    std::map<std::string, std::string> contents;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) {
            contents[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            const auto bytes = test::ReadBytes(entry.path());
            contents[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return contents;
}

// One folder layout where a later file of the list reads, under another spelling, what an
// earlier file writes.
struct TSpelling {
    const char* what;
    // Fills the folder `root` (holding "src"); gives the arguments after --to.
    std::function<std::string(const fs::path& root)> prepare;
    // The one-by-one run's own outcome: its exit status and its error text.
    int status;
    const char* errors;
};

// --jobs 2 gives the one-by-one outcome byte for byte where an earlier target is read under
// another name: the same folder spelled two ways, a target folder that is a symbolic link to
// the source, a symbolic link or a hard link to an older target.
TEST_F(BatchCommand, AnEarlierTargetUnderAnotherSpellingIsReadAsOneByOneReadsIt) {
    const auto bitmap = test::EncodeBmp(test::MakeTestPicture(40, 30, 24, 4), 24);
    const auto otherBitmap = test::EncodeBmp(test::MakeTestPicture(30, 20, 24, 9), 24);
    const fs::path jpeg = test::CorpusDir() / "jpeg/pillow/hopper.jpg";
    // A first file that takes a while, so that side by side the later one would be read
    // before the first one's target is in place.
    TScratchDir pictures;
    test::WriteBytes(pictures.Path() / "gross.bmp",
                     test::EncodeBmp(test::MakeTestPicture(1600, 1200, 24, 6), 24));
    const fs::path bigJpeg = pictures.Path() / "gross.jpg";
    ASSERT_EQ(test::RunCommand("cjpeg -outfile " + Quoted(bigJpeg) + " " +
                               Quoted(pictures.Path() / "gross.bmp")),
              0);
    const auto src = [](const fs::path& root) { return Quoted(root / "src"); };
    const TSpelling spellings[] = {
        {"the same folder spelled SRC and SRC/.",
         [&](const fs::path& root) {
             test::WriteBytes(root / "src/a.bmp", bitmap);
             test::WriteBytes(root / "src/a.jpg", otherBitmap);
             return "jpeg " + src(root) + " " + Quoted(root / "src/.") + " a.bmp a.jpg";
         },
         1, "Bitmap ist ungültig.\nDatei: a.jpg\n"},
        {"a target folder that is a symbolic link to the source",
         [&](const fs::path& root) {
             test::WriteBytes(root / "src/a.bmp", bitmap);
             test::WriteBytes(root / "src/a.jpg", otherBitmap);
             fs::create_directory_symlink("src", root / "ziel");
             return "jpeg " + src(root) + " " + Quoted(root / "ziel") + " a.bmp a.jpg";
         },
         1, "Bitmap ist ungültig.\nDatei: a.jpg\n"},
        {"a symbolic link to an older target, without names",
         [&](const fs::path& root) {
             fs::copy_file(bigJpeg, root / "src/a.jpg");
             // The old target is a JPEG under a bitmap's name: read before it is replaced,
             // the link would convert.
             fs::copy_file(jpeg, root / "src/a.bmp");
             fs::create_symlink("a.bmp", root / "src/z.jpg");
             return "bmp " + src(root) + " " + src(root);
         },
         1, "JPEG-Fehler #52.\nDatei: z.jpg\n"},
        {"a symbolic link to a target that does not exist yet",
         [&](const fs::path& root) {
             fs::copy_file(bigJpeg, root / "src/a.jpg");
             fs::create_symlink("a.bmp", root / "src/z.jpg");
             return "bmp " + src(root) + " " + src(root) + " a.jpg z.jpg";
         },
         1, "JPEG-Fehler #52.\nDatei: z.jpg\n"},
        {"a hard link to an older target",
         [&](const fs::path& root) {
             fs::copy_file(bigJpeg, root / "src/a.jpg");
             fs::copy_file(jpeg, root / "src/a.bmp");
             fs::create_hard_link(root / "src/a.bmp", root / "src/z.jpg");
             return "bmp " + src(root) + " " + src(root);
         },
         0, ""},
    };
    for (const TSpelling& spelling : spellings) {
        SCOPED_TRACE(spelling.what);
        std::map<std::string, std::map<std::string, std::string>> trees;
        for (const char* jobs : {"1", "2"}) {
            TScratchDir root;
            fs::create_directory(root.Path() / "src");
            const std::string arguments = spelling.prepare(root.Path());
            std::string errors;
            EXPECT_EQ(RunCli(std::string("--jobs ") + jobs + " --to " + arguments, &errors),
                      spelling.status)
                << jobs;
            EXPECT_EQ(errors, spelling.errors) << jobs;
            trees[jobs] = TreeContents(root.Path());
        }
        EXPECT_TRUE(trees["1"] == trees["2"]);
    }
}

// Side by side never fails where one by one succeeds: with few descriptors or little address
// space the run takes fewer workers (a thread that cannot start, a file that cannot be opened
// while others are held open: it waits and goes on), and the targets are those of --jobs 1.
TEST_F(BatchCommand, JobsNeverFailWhereOneByOneSucceeds) {
    struct TLimit {
        const char* limits;
        const char* jobs;
        int files;
    };
    std::vector<TLimit> limits = {{"ulimit -n 20; ", "16", 201}};
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for its shadow memory: no program
    // built with it runs under an address-space limit.
    limits.push_back({"ulimit -v 4194304; ", "4096", 700});
#endif
    for (const TLimit& limit : limits) {
        SCOPED_TRACE(limit.limits);
        TScratchDir source, oneByOne, target;
        for (int i = 0; i < limit.files; ++i)
            test::WriteBytes(source.Path() / ("b" + std::to_string(1000 + i) + ".bmp"),
                             test::EncodeBmp(test::MakeTestPicture(16, 12, 24, i), 24));
        const std::string dirs = Quoted(source.Path()) + " ";
        std::string errors;
        ASSERT_EQ(RunCli("--to jpeg --jobs 1 " + dirs + Quoted(oneByOne.Path()), &errors), 0);
        EXPECT_EQ(RunCli(std::string("--to jpeg --jobs ") + limit.jobs + " " + dirs +
                             Quoted(target.Path()),
                         &errors, limit.limits),
                  0);
        EXPECT_EQ(errors, "");
        EXPECT_EQ(test::FileNames(target.Path()).size(), static_cast<std::size_t>(limit.files));
        EXPECT_TRUE(FolderContents(target.Path()) == FolderContents(oneByOne.Path()));
    }
}

// Runs tessaro-batch with `arguments` and gives its exit status and its peak resident memory
// in KiB, as the kernel accounts it for the child.
std::pair<int, long> RunMeasured(const std::vector<std::string>& arguments) {
    const test::TProgramOutcome outcome = test::RunProgram({TESSARO_BATCH_EXE, arguments, {}, {}});
    return {outcome.status, outcome.peakKiB};
}

// A photo-like picture (gradients with grain) as a binary PPM, written row by row so that this
// process stays small: a forked child's peak counts the pages it shared with its parent.
void WritePhotoLikePpm(const fs::path& path, int width, int height) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    std::vector<char> row(3 * static_cast<std::size_t>(width));
    std::uint32_t noise = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 28);
            row[3 * x] = static_cast<char>((x * 255 / width + grain) & 0xFF);
            row[3 * x + 1] = static_cast<char>((y * 255 / height + grain) & 0xFF);
            row[3 * x + 2] = static_cast<char>(((x + y) / 31 + grain) & 0xFF);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

// A 12-megapixel JPEG goes to PCX row by row: the peak memory stays far below the 36 MB its
// pixels would take whole.
TEST_F(BatchCommand, JpegToPcxStreamsInConstantMemory) {
    WritePhotoLikePpm(source_.Path() / "gross.ppm", 4000, 3000);
    ASSERT_EQ(
        test::RunCommand("cjpeg -quality 90 -outfile " + Quoted(source_.Path() / "gross.jpg") +
                         " " + Quoted(source_.Path() / "gross.ppm")),
        0);
    const auto [status, peakKiB] =
        RunMeasured({"--to", "pcx", "--from", "jpeg", "--seed", "1", source_.Path().string(),
                     target_.Path().string(), "gross.jpg"});
    EXPECT_EQ(status, 0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory and quarantine come on top of the program's own; there
    // only what the conversion adds to the idle program counts.
    const long idleKiB = RunMeasured({"--version"}).second;
    EXPECT_LT(peakKiB, idleKiB + 16 * 1024);
#else
    EXPECT_LT(peakKiB, 16 * 1024);
#endif
    EXPECT_EQ(Targets(), std::vector<std::string>{"gross.pcx"});
}

// A tmpfs of `mebibytes` mounted on a fresh folder for as long as the object lives; Mounted() is
// false where this process may not mount one (no root, no mount namespace).
class TSmallTmpfs {
  public:
    explicit TSmallTmpfs(int mebibytes) {
        mounted_ = ::geteuid() == 0 &&
                   test::RunCommand("mount -t tmpfs -o size=" + std::to_string(mebibytes) +
                                    "m tessaro-test " + Quoted(dir_.Path()) + " 2>/dev/null") == 0;
    }
    ~TSmallTmpfs() {
        if (mounted_)
            test::RunCommand("umount " + Quoted(dir_.Path()));
    }
    TSmallTmpfs(const TSmallTmpfs&) = delete;
    TSmallTmpfs& operator=(const TSmallTmpfs&) = delete;
    bool Mounted() const { return mounted_; }
    const fs::path& Path() const { return dir_.Path(); }

  private:
    TScratchDir dir_;
    bool mounted_ = false;
};

// Four JPEGs of `width` x `height` in `folder`, each of other pixels.
void WriteJpegs(const fs::path& folder, int width, int height) {
    for (int i = 0; i < 4; ++i) {
        const fs::path ppm = folder / "bild.ppm";
        WritePhotoLikePpm(ppm, width + i, height);
        ASSERT_EQ(test::RunCommand("cjpeg -quality 90 -outfile " +
                                   Quoted(folder / ("b" + std::to_string(i) + ".jpg")) + " " +
                                   Quoted(ppm)),
                  0);
        fs::remove(ppm);
    }
}

// Running out of space while other files hold their share is a shortage like a descriptor
// limit: the file is converted again alone in its turn, so the default jobs give exactly what
// --jobs 1 gives, on a full target folder and on a full temporary folder alike.
TEST_F(BatchCommand, AFullDiskFailsSideBySideOnlyWhereOneByOneFails) {
    // Replacing four BMPs of 3.7 MB on a 19 MiB file system: room for the old four and one new
    // one at a time, not for two new ones.
    {
        TSmallTmpfs disk(19);
        if (!disk.Mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (needs root and a mount namespace)";
        WriteJpegs(source_.Path(), 1280, 960);
        const std::string dirs = Quoted(source_.Path()) + " " + Quoted(disk.Path());
        ASSERT_EQ(RunCli("--to bmp --jobs 1 " + dirs), 0);
        std::map<std::string, std::map<std::string, std::vector<std::uint8_t>>> targets;
        for (const char* jobs : {"--jobs 1", "", "--jobs 4"}) {
            SCOPED_TRACE(jobs);
            std::string errors;
            EXPECT_EQ(RunCli(std::string("--to bmp ") + jobs + " " + dirs, &errors), 0);
            EXPECT_EQ(errors, "");
            targets[jobs] = FolderContents(disk.Path());
            EXPECT_EQ(targets[jobs].size(), 4u);
        }
        EXPECT_TRUE(targets["--jobs 1"] == targets[""]);
        EXPECT_TRUE(targets["--jobs 1"] == targets["--jobs 4"]);
    }
    // JPEG to BMP of four 6-megapixel pictures with the temporary folder on a 20 MiB file
    // system: room for one scratch file of 18 MB at a time.
    {
        TSmallTmpfs scratch(20);
        ASSERT_TRUE(scratch.Mounted());
        TScratchDir source;
        WriteJpegs(source.Path(), 3000, 2000);
        std::map<std::string, std::map<std::string, std::vector<std::uint8_t>>> targets;
        for (const char* jobs : {"--jobs 1", "", "--jobs 2"}) {
            SCOPED_TRACE(jobs);
            TScratchDir target;
            std::string errors;
            EXPECT_EQ(RunCli(std::string("--to bmp ") + jobs + " " + Quoted(source.Path()) + " " +
                                 Quoted(target.Path()),
                             &errors, "export TMPDIR=" + Quoted(scratch.Path()) + "; "),
                      0);
            EXPECT_EQ(errors, "");
            targets[jobs] = FolderContents(target.Path());
            EXPECT_EQ(targets[jobs].size(), 4u);
            EXPECT_TRUE(test::FileNames(scratch.Path()).empty());
        }
        EXPECT_TRUE(targets["--jobs 1"] == targets[""]);
        EXPECT_TRUE(targets["--jobs 1"] == targets["--jobs 2"]);
    }
    // Where even one file alone does not fit, both fail alike and leave the old targets.
    {
        TSmallTmpfs disk(4);
        ASSERT_TRUE(disk.Mounted());
        TScratchDir source;
        WriteJpegs(source.Path(), 1280, 960);
        for (const char* jobs : {"--jobs 1", ""}) {
            SCOPED_TRACE(jobs);
            std::string errors;
            EXPECT_EQ(RunCli(std::string("--to bmp ") + jobs + " " + Quoted(source.Path()) + " " +
                                 Quoted(disk.Path()),
                             &errors),
                      1);
            // The first run fails on b1, beside b0's new target; the second on b0 itself, whose
            // older target still takes the room.
            EXPECT_EQ(errors, std::string("Stream-Write-Fehler.\nDatei: ") +
                                  (jobs == std::string("--jobs 1") ? "b1" : "b0") + ".jpg\n");
            EXPECT_EQ(test::FileNames(disk.Path()), std::vector<std::string>{"b0.bmp"});
        }
    }
}

TEST_F(BatchCommand, AFailurePrintsTheErrorBoxTextAndExitsWithOne) {
    WriteGoodBmp("a.bmp");
    test::WriteBytes(source_.Path() / "b.jpg", {'B', 'M', 0, 0});
    std::string errors;
    // The message names no file, so a second line does.
    EXPECT_EQ(RunCli("--to bmp " + Dirs() + " b.jpg", &errors), 1);
    EXPECT_EQ(errors, "JPEG-Fehler #52.\nDatei: b.jpg\n");
    EXPECT_EQ(RunCli("--to pcx --from jpeg " + Dirs() + " b.jpg", &errors), 1);
    EXPECT_EQ(errors, "JPEG-Fehler #52.\nDatei: b.jpg\n");
    EXPECT_TRUE(Targets().empty());
}

// A write the file system refuses (here a file-size limit of 1 KiB) is reported and leaves the
// older target intact and no temporary file.
TEST_F(BatchCommand, AFailedWriteLeavesTheOldTargetAndNoStrayFile) {
    test::WriteBytes(source_.Path() / "gross.bmp",
                     test::EncodeBmp(test::MakeTestPicture(300, 200, 24, 5), 24));
    for (const char* conversion : {"jpeg", "pcx"}) {
        SCOPED_TRACE(conversion);
        const fs::path old =
            target_.Path() / (conversion == std::string("jpeg") ? "gross.jpg" : "gross.pcx");
        test::WriteBytes(old, {1, 2, 3});
        std::string errors;
        EXPECT_EQ(RunCli(std::string("--to ") + conversion + " " + Dirs() + " gross.bmp", &errors,
                         "ulimit -f 1; trap '' XFSZ; "),
                  1);
        EXPECT_EQ(errors, "Stream-Write-Fehler.\nDatei: gross.bmp\n");
        EXPECT_EQ(test::ReadBytes(old), (std::vector<std::uint8_t>{1, 2, 3}));
        fs::remove(old);
        EXPECT_TRUE(Targets().empty());
    }
}

}  // namespace
}  // namespace tessaro::conversion
