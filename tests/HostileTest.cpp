// tessaro-batch against hostile files and hostile runs: decompression bombs, a run short of
// address space, kills and file-size limits while a target is written, and names that try to
// leave the source folder. Each case is run as a user would run it, through the command.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Reference.h"
#include "TestPictures.h"
#include "TestSupport.h"

namespace tessaro {
namespace {

using namespace tessaro::reference;

namespace fs = std::filesystem;
using test::Quoted;
using test::TScratchDir;

const char kNoMemory[] =
    "Fehler von Win32. Code: 8.\nNicht genügend Speicher verfügbar, um diesen Befehl "
    "auszuführen.\n";

void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

// The two headers of a BMP file claiming a picture of that size, then zero bytes up to
// `fileSize`: a colour table of zeros and as much pixel data as fits.
std::vector<std::uint8_t> ClaimingBmp(std::int32_t width, std::int32_t height, unsigned bits,
                                      unsigned compression, std::size_t fileSize) {
    std::vector<std::uint8_t> bytes(fileSize);
    const std::uint32_t tableSize = bits <= 8 ? 4u << bits : 0;
    bytes[0] = 'B';
    bytes[1] = 'M';
    Put32(bytes, 2, static_cast<std::uint32_t>(fileSize));
    // The colour table where it fits; a file too short for it leaves no room for one.
    Put32(bytes, 10, 54 + tableSize <= fileSize ? 54 + tableSize : 54);
    Put32(bytes, 14, 40);
    Put32(bytes, 18, static_cast<std::uint32_t>(width));
    Put32(bytes, 22, static_cast<std::uint32_t>(height));
    Put16(bytes, 26, 1);
    Put16(bytes, 28, bits);
    Put32(bytes, 30, compression);
    return bytes;
}

// Writes a file of `size` bytes that begins with `head` and holds no disk blocks beyond it.
void WriteSparse(const fs::path& path, const std::vector<std::uint8_t>& head, std::uint64_t size) {
    test::WriteBytes(path, head);
    fs::resize_file(path, size);
}

class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(source_ / "");
        fs::create_directory(target_ / "");
    }

    // Runs tessaro-batch through the shell after `limits` (ulimit settings); the exit status,
    // or 128 + the signal as the shell reports a killed command.
    int RunCli(const std::string& arguments, std::string* errors = nullptr,
               const std::string& limits = "") {
        const fs::path errorFile = scratch_ / "errors";
        const std::string command =
            "bash -c " +
            Quoted(limits + "exec " + std::string(TESSARO_BATCH_EXE) + " " + arguments) + " 2>" +
            Quoted(errorFile) + "; echo $? >" + Quoted(scratch_ / "status");
        const double cpuBefore = ChildrenCpuSeconds();
        test::RunCommand(command);
        cpuSeconds_ = ChildrenCpuSeconds() - cpuBefore;
        const auto status = test::ReadBytes(scratch_ / "status");
        if (errors) {
            const auto bytes = test::ReadBytes(errorFile);
            errors->assign(bytes.begin(), bytes.end());
        }
        return std::stoi(std::string(status.begin(), status.end()));
    }
    std::string Dirs() const { return Quoted(source_.Path()) + " " + Quoted(target_.Path()); }
    // Everything in the target folder, hidden files included.
    std::vector<std::string> TargetEntries() const { return test::FileNames(target_.Path()); }

    // The processor time of the children that ended so far: the shell and tessaro-batch.
    static double ChildrenCpuSeconds() {
        struct rusage usage {};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    TScratchDir source_, target_, scratch_;
    // What the run cost in processor time; a loaded machine does not stretch it.
    double cpuSeconds_ = 0;
};

struct TBombCase {
    const char* what;
    std::int32_t width, height;
    unsigned bits;
    std::size_t fileSize;
};

// Headers that claim gigapixels in a few bytes fail at once with the memory message, before
// any pixel is touched. A CPU limit keeps a reader that works on them from taking minutes.
TEST_F(Hostile, DecompressionBombsFailInMillisecondsWithTheMemoryMessage) {
    const TBombCase cases[] = {
        {"65536 x 65536 x 8 bit in 64 bytes", 65536, 65536, 8, 64},
        {"65536 x 32768 x 16 bit in 64 bytes", 65536, 32768, 16, 64},
        {"2147483647 x 1 x 1 bit in 126 bytes", 2147483647, 1, 1, 126},
        {"1 x 1073741824 x 8 bit in 1142 bytes", 1, 1073741824, 8, 1142},
        {"65536 x 65536 RLE8 in 1142 bytes", 65536, 65536, 8, 1142},
    };
    for (const TBombCase& c : cases) {
        const unsigned compression = std::string(c.what).find("RLE8") != std::string::npos;
        test::WriteBytes(source_ / "bombe.bmp",
                         ClaimingBmp(c.width, c.height, c.bits, compression, c.fileSize));
        for (const char* to : {"jpeg", "pcx"}) {
            SCOPED_TRACE(std::string(c.what) + " to " + to);
            std::string errors;
            EXPECT_EQ(RunCli(std::string("--to ") + to + " " + Dirs() + " bombe.bmp", &errors,
                             "ulimit -t 5; "),
                      1);
            // The message names no file, so a second line does.
            EXPECT_EQ(errors, std::string(kNoMemory) + "Datei: bombe.bmp\n");
            EXPECT_LT(cpuSeconds_, 3.0);
            EXPECT_TRUE(TargetEntries().empty());
        }
    }
}

// A 4 x 4 RLE8 picture padded to 600 MB (sparse) under an address-space limit of 400 MB: the
// reader takes only the bytes it decodes, and nothing ends in an abort.
TEST_F(Hostile, ASmallAddressSpaceNeverEndsInAnAbort) {
    if (test::BuiltWithAddressSanitizer())
        GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
    WriteSparse(source_ / "klein.bmp", ClaimingBmp(4, 4, 8, 1, 54 + 1024), 600'000'000);
    std::string errors;
    const int status = RunCli("--to jpeg " + Dirs() + " klein.bmp", &errors, "ulimit -v 400000; ");
    EXPECT_TRUE(status == 0 || (status == 1 && errors == kNoMemory))
        << "exit " << status << ": " << errors;
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(TargetEntries(), (std::vector<std::string>{"klein.jpg"}));
}

// A file-size limit makes writes fail; that is an ordinary write error, not a signal, and
// neither a temporary file nor a partial target stays.
TEST_F(Hostile, AFileSizeLimitIsAWriteErrorAndLeavesNothing) {
    test::WriteBytes(source_ / "gross.bmp",
                     test::EncodeBmp(test::MakeTestPicture(300, 200, 24, 5), 24));
    for (const char* to : {"jpeg", "pcx"}) {
        SCOPED_TRACE(to);
        std::string errors;
        EXPECT_EQ(RunCli(std::string("--to ") + to + " " + Dirs() + " gross.bmp", &errors,
                         "ulimit -f 1; "),
                  1);
        EXPECT_EQ(errors, "Stream-Write-Fehler.\nDatei: gross.bmp\n");
        EXPECT_TRUE(TargetEntries().empty());
    }
}

// NAMEs are plain entries of the source folder; anything else is a usage error that writes
// nothing, neither in the target folder nor beside it.
TEST_F(Hostile, NamesThatAreNoPlainEntriesAreUsageErrors) {
    test::WriteBytes(source_ / "a.bmp", test::EncodeBmp(test::MakeTestPicture(5, 4, 24, 1), 24));
    fs::create_directory(source_ / "unter");
    test::WriteBytes(source_ / "unter" / "b.bmp",
                     test::EncodeBmp(test::MakeTestPicture(5, 4, 24, 1), 24));
    const std::string outside = "../" + source_.Path().filename().string() + "/a.bmp";
    for (const std::string& name :
         {std::string(""), std::string("."), std::string(".."), std::string("unter/b.bmp"), outside,
          (source_.Path() / "a.bmp").string(), std::string("a.bmp/")}) {
        SCOPED_TRACE("NAME '" + name + "'");
        std::string errors;
        EXPECT_EQ(RunCli("--to jpeg " + Dirs() + " a.bmp " + Quoted(name), &errors), 2);
        EXPECT_EQ(errors.rfind("Aufruf: tessaro-batch", 0), 0u) << errors;
        EXPECT_TRUE(TargetEntries().empty());
    }
    // A target beside its source would be the sign of a name that left the target folder.
    EXPECT_EQ(test::FileNames(source_.Path()), (std::vector<std::string>{"a.bmp", "unter"}));
    EXPECT_EQ(test::FileNames(source_.Path() / "unter"), std::vector<std::string>{"b.bmp"});
}

// The regression files kept from fuzzing convert or fail with a message, each in a moment.
TEST_F(Hostile, EveryKeptHostileFileEndsWithAResultOrAMessageQuickly) {
    int files = 0;
    for (const auto& entry : fs::directory_iterator(test::CorpusDir() / "hostile")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".bmp" && ext != ".jpg")
            continue;
        ++files;
        const std::string name = entry.path().filename().string();
        fs::copy_file(entry.path(), source_ / name);
        const std::vector<std::string> conversions =
            ext == ".bmp" ? std::vector<std::string>{"--to jpeg", "--to pcx"}
                          : std::vector<std::string>{"--to bmp", "--to pcx --from jpeg"};
        for (const std::string& conversion : conversions) {
            SCOPED_TRACE(name + " " + conversion);
            std::string errors;
            const int status = RunCli(conversion + " " + Dirs() + " " + Quoted(name), &errors);
            EXPECT_TRUE(status == 0 || (status == 1 && !errors.empty())) << status << errors;
            EXPECT_LT(cpuSeconds_, 10.0);
            EXPECT_EQ(TargetEntries().size(), status == 0 ? 1u : 0u);
            for (const auto& left : TargetEntries())
                fs::remove(target_.Path() / left);
        }
    }
    EXPECT_GE(files, 2);
}

// Whether the process has a file open in `folder`: a named temporary file or an unnamed one.
bool WritesInto(pid_t pid, const fs::path& folder) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code ignored;
        const std::string link = fs::read_symlink(fd.path(), ignored).string();
        if (link.rfind(folder.string() + "/", 0) == 0)
            return true;
    }
    return false;
}

// A run killed while it writes a large target leaves nothing at all in the target folder: the
// signal comes as soon as the process holds a file open there.
TEST_F(Hostile, AKillWhileWritingLeavesNoFileBehind) {
    // Black pictures of 8000 x 8000: a sparse BMP, and a JPEG made by cjpeg.
    WriteSparse(source_ / "gross.bmp", ClaimingBmp(8000, 8000, 24, 0, 54),
                54 + std::uint64_t{24000} * 8000);
    ASSERT_EQ(
        test::RunCommand("{ printf 'P6\\n8000 8000\\n255\\n'; head -c 192000000 /dev/zero; } | "
                         "cjpeg -quality 90 >" +
                         Quoted(source_ / "gross.jpg")),
        0);
    struct TRun {
        const char* to;
        const char* name;
    };
    for (const int signal : {SIGTERM, SIGKILL, SIGINT, SIGHUP}) {
        for (const TRun& run : {TRun{"pcx", "gross.bmp"}, TRun{"bmp", "gross.jpg"}}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + " to " + run.to);
            // Started without a shell, so that the signal reaches it and nothing else.
            test::TStartedProgram batch(
                {TESSARO_BATCH_EXE,
                 {"--to", run.to, source_.Path().string(), target_.Path().string(), run.name},
                 {},
                 {}});
            const pid_t pid = batch.Pid();
            ASSERT_GT(pid, 0);
            bool writing = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!(writing = WritesInto(pid, target_.Path())) &&
                   std::chrono::steady_clock::now() < deadline &&
                   ::waitpid(pid, nullptr, WNOHANG) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::kill(pid, signal);
            const test::TProgramOutcome outcome = batch.Wait();
            EXPECT_TRUE(writing) << "the target was never opened";
            EXPECT_EQ(outcome.signal, signal) << outcome.status << " " << outcome.errors;
            const auto left = TargetEntries();
            EXPECT_TRUE(left.empty()) << left.front();
            for (const auto& name : left)
                fs::remove(target_.Path() / name);
        }
    }
}

}  // namespace
}  // namespace tessaro
