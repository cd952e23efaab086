// Work and memory bounded by the file: progressive JPEG files whose scans or coefficients would
// cost seconds and gigabytes, real progressive photos that must still convert, and the one
// memory limit the conversions of a process share.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "Bitmap.h"
#include "Reference.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "conversion/Conversions.h"
#include "platform/graphics/JpegCodec.h"
#include "platform/system/CheckedSize.h"
#include "platform/system/Exception.h"
#include "platform/system/ProcessMemory.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::EmptyChildKiB;
using test::Quoted;
using test::RunInChild;
using test::TChildOutcome;
using test::TScratchDir;

constexpr const char* kMemoryMessage =
    "Fehler von Win32. Code: 8.\nNicht genügend Speicher verfügbar, um diesen Befehl auszuführen.";

std::size_t FindMarker(const std::vector<std::uint8_t>& bytes, std::uint8_t marker,
                       std::size_t from = 0) {
    for (std::size_t i = from; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == marker)
            return i;
    ADD_FAILURE() << "no marker " << int(marker);
    return bytes.size();
}

// How a hostile file is made from a small gray progressive file of two scans (DC, then all of
// AC), which cjpeg encodes: the frame header claims another size, and the AC scan is repeated
// until the file has `scans` scans, whole or as its bare header (a scan without data, which
// the codec reads as a scan of zeros).
struct THostileScans {
    const char* name;
    unsigned claimedSide;  // the frame claims claimedSide x claimedSide pixels
    int scans;
    bool emptyScans;
    bool noise;  // a source of noise, whose AC scan is large, instead of a flat one
    std::size_t maxFileBytes;
    const char* message;
};

std::vector<std::uint8_t> MakeHostileFile(const TScratchDir& dir, const THostileScans& c) {
    const int side = 64;
    {
        std::ofstream pgm(dir / "klein.pgm", std::ios::binary);
        pgm << "P5 " << side << ' ' << side << " 255\n";
        std::uint32_t state = 12345;
        for (int i = 0; i < side * side; ++i) {
            state = state * 1103515245u + 12345u;
            pgm.put(static_cast<char>(c.noise ? (state >> 16) & 0xFF : 128));
        }
        std::ofstream script(dir / "scans.txt");
        script << "0: 0 0 0 0;\n0: 1 63 0 0;\n";
    }
    EXPECT_EQ(
        test::RunCommand("cjpeg -grayscale -scans " + Quoted(dir / "scans.txt") + " -outfile " +
                         Quoted(dir / "klein.jpg") + " " + Quoted(dir / "klein.pgm")),
        0);
    std::vector<std::uint8_t> two = test::ReadBytes(dir / "klein.jpg");
    const std::size_t frame = FindMarker(two, 0xC2);
    two[frame + 5] = two[frame + 7] = static_cast<std::uint8_t>(c.claimedSide >> 8);
    two[frame + 6] = two[frame + 8] = static_cast<std::uint8_t>(c.claimedSide);
    const std::size_t firstScan = FindMarker(two, 0xDA);
    const std::size_t secondScan = FindMarker(two, 0xDA, firstScan + 2);
    const std::size_t end = FindMarker(two, 0xD9, secondScan);
    const std::size_t scanEnd =
        c.emptyScans
            ? secondScan + 2 + (std::size_t{two[secondScan + 2]} << 8 | two[secondScan + 3])
            : end;
    std::vector<std::uint8_t> bytes(two.begin(), two.begin() + static_cast<long>(secondScan));
    for (int i = 1; i < c.scans; ++i)
        bytes.insert(bytes.end(), two.begin() + static_cast<long>(secondScan),
                     two.begin() + static_cast<long>(scanEnd));
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
    return bytes;
}

// Each file costed seconds to minutes and hundreds of megabytes to gigabytes before its
// coefficients counted in the size rule and its scans in the work they cause. Now each fails
// within little processor time, to BMP and to PCX alike. The last one passes the size rule
// (its 64 megapixels and their coefficients are within what any file may claim) and is stopped
// by its scans: 500 scans of a million blocks each are five times what a file may ask for.
TEST(DecodeCost, ProgressiveFilesOfManyScansOrHugeCoefficientsFailWithinASecond) {
    const THostileScans cases[] = {
        {"s5000", 16000, 5000, false, false, 60'000, kMemoryMessage},
        {"e500", 16000, 500, true, false, 6'000, kMemoryMessage},
        {"m500", 32000, 500, false, true, 1'200'000, kMemoryMessage},
        {"p64", 8000, 500, true, false, 6'000, "JPEG-Fehler #40"},
    };
    TScratchDir dir;
    fs::create_directory(dir / "ziel");
    const long emptyKiB = EmptyChildKiB();
    for (const THostileScans& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = MakeHostileFile(dir, c);
        EXPECT_LE(bytes.size(), c.maxFileBytes);
        test::WriteBytes(dir / "x.jpg", bytes);
        const bool stoppedByScans = c.message[0] == 'J';
        const std::function<void()> conversions[] = {
            [&] {
                conversion::ConvertToBmp(dir / "x.jpg", dir / "ziel/x.bmp",
                                         reference::TCallMemory())
                    .Commit();
            },
            [&] {
                conversion::ConvertToPcx(dir / "x.jpg", dir / "ziel/x.pcx",
                                         conversion::TSourceType::Jpeg, 1, reference::TCallMemory())
                    .Commit();
            },
        };
        for (const auto& convert : conversions) {
            const TChildOutcome outcome = RunInChild(convert);
            EXPECT_EQ(outcome.message, c.message);
            // Refused at once, the files cost milliseconds; the one stopped by its scans has
            // 100 million blocks visited, half a second here, with room for the sanitizers.
            EXPECT_LT(outcome.cpuSeconds, stoppedByScans ? 4.0 : 1.0);
            // The one stopped by its scans holds its 128 MB of coefficients while it reads them:
            // within the size rule, which leaves every file 256 MiB.
            EXPECT_LT(outcome.peakKiB, emptyKiB + (stoppedByScans ? 192 : 64) * 1024);
        }
        EXPECT_EQ(test::FileNames(dir / "ziel"), std::vector<std::string>{});
    }
}

// The work bound counts blocks, not scans: the same 500 empty scans that stop a 64-megapixel
// picture are nothing for a small one, and a scan limit of its own still holds below it.
TEST(DecodeCost, ScansOfASmallPictureAreHeldOnlyToTheScanLimit) {
    struct TCase {
        unsigned side;
        int scans;
        const char* message;
    };
    TScratchDir dir;
    fs::create_directory(dir / "ziel");
    for (const TCase& c : {TCase{1000, 500, ""}, TCase{1000, 501, "JPEG-Fehler #40"},
                           TCase{4000, 401, "JPEG-Fehler #40"}, TCase{4000, 400, ""}}) {
        SCOPED_TRACE(testing::Message() << c.side << " " << c.scans);
        // 4000 x 4000 gray has 250,000 blocks: 400 scans of them are the 100 million blocks a
        // file may visit, one scan more is too many.
        test::WriteBytes(dir / "x.jpg",
                         MakeHostileFile(dir, {"", c.side, c.scans, true, false, 0, ""}));
        const TChildOutcome outcome = RunInChild([&] {
            conversion::ConvertToBmp(dir / "x.jpg", dir / "ziel/x.bmp", reference::TCallMemory())
                .Commit();
        });
        EXPECT_EQ(outcome.message, c.message);
        fs::remove(dir / "ziel/x.bmp");
    }
}

// Progressive photos as cameras and tools write them (cjpeg -progressive, jpegtran
// -progressive, with and without subsampling) stay far inside both bounds and convert, with
// the pixels djpeg decodes.
TEST(DecodeCost, RealProgressivePhotosStillConvert) {
    TScratchDir dir;
    fs::create_directory(dir / "quelle");
    fs::create_directory(dir / "ziel");
    test::WriteBytes(dir / "foto.bmp",
                     test::EncodeBmp(test::MakeTestPicture(4000, 3000, 24, 7), 24));
    const std::string source = Quoted(dir / "foto.bmp");
    ASSERT_EQ(
        test::RunCommand("cjpeg -quality 92 -outfile " + Quoted(dir / "basis.jpg") + " " + source),
        0);
    const std::string commands[] = {
        "cjpeg -progressive -quality 92 -outfile " + Quoted(dir / "quelle/c.jpg") + " " + source,
        "cjpeg -progressive -sample 1x1 -quality 95 -outfile " + Quoted(dir / "quelle/s.jpg") +
            " " + source,
        "jpegtran -progressive -outfile " + Quoted(dir / "quelle/t.jpg") + " " +
            Quoted(dir / "basis.jpg"),
    };
    for (const std::string& command : commands)
        ASSERT_EQ(test::RunCommand(command), 0) << command;
    for (const char* name : {"c", "s", "t"}) {
        SCOPED_TRACE(name);
        const fs::path jpeg = dir / "quelle" / (std::string(name) + ".jpg");
        const fs::path bmp = dir / "ziel" / (std::string(name) + ".bmp");
        ASSERT_NO_THROW(conversion::ConvertToBmp(jpeg, bmp, reference::TCallMemory()).Commit());
        ASSERT_NO_THROW(conversion::ConvertToPcx(jpeg, dir / "ziel" / (std::string(name) + ".pcx"),
                                                 conversion::TSourceType::Jpeg, 1,
                                                 reference::TCallMemory())
                            .Commit());
        ASSERT_EQ(test::RunCommand("djpeg -bmp -outfile " + Quoted(dir / "djpeg.bmp") + " " +
                                   Quoted(jpeg)),
                  0);
        // Both are bottom-up 24-bit bitmaps of the same rows; only their headers may differ.
        const std::vector<std::uint8_t> ours = test::ReadBytes(bmp);
        const std::vector<std::uint8_t> theirs = test::ReadBytes(dir / "djpeg.bmp");
        const std::size_t pixels = std::size_t{4000} * 3 * 3000;
        ASSERT_GE(ours.size(), pixels);
        ASSERT_GE(theirs.size(), pixels);
        EXPECT_TRUE(std::equal(ours.end() - static_cast<long>(pixels), ours.end(),
                               theirs.end() - static_cast<long>(pixels)));
    }
}

// The codec's whole buffers as the size rule and the memory limit count them: two bytes per
// coefficient of every component, in whole MCUs, for a file of several scans only.
TEST(DecodeCost, CountsTheCoefficientsOfEveryComponentForFilesOfSeveralScans) {
    TScratchDir dir;
    test::WriteBytes(dir / "b.bmp", test::EncodeBmp(test::MakeTestPicture(100, 50, 24, 3), 24));
    struct TCase {
        const char* options;
        std::uint64_t bytes;
    };
    // 4:2:0 in MCUs of 16 x 16: Y 14 x 8 blocks, Cb and Cr 7 x 4 each; 4:4:4: 13 x 7 blocks
    // each.
    for (const TCase& c : {TCase{"", 0}, TCase{"-progressive", (14 * 8 + 2 * 7 * 4) * 128},
                           TCase{"-progressive -sample 1x1", 3 * 13 * 7 * 128},
                           TCase{"-progressive -grayscale", 13 * 7 * 128}}) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(test::RunCommand(std::string("cjpeg ") + c.options + " -outfile " +
                                   Quoted(dir / "b.jpg") + " " + Quoted(dir / "b.bmp")),
                  0);
        const std::vector<std::uint8_t> bytes = test::ReadBytes(dir / "b.jpg");
        jpeg::TErrorManager errors{};
        jpeg_decompress_struct cinfo{};
        cinfo.err = jpeg::InitErrorManager(errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
        EXPECT_EQ(jpeg::WholeBuffersOfDecode(&cinfo), c.bytes);
        jpeg_destroy_decompress(&cinfo);
    }
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Whether the thread `tid` of this process sleeps in the kernel now (a wait on a condition).
bool Sleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// A conversion that asks for memory another one holds waits until it is given back, instead of
// failing. The holder gives its memory back only once the other charge is seen waiting (its
// thread asleep in the kernel after it began the charge), so the test fails where the charge
// would not wait (it would fail or get the memory at once).
TEST(ProcessMemory, AChargeWaitsForMemoryAnotherConversionWillGiveBack) {
    TProcessMemory process(10 * kMiB);
    std::barrier holding(2);
    std::latch secondDone(1);
    std::atomic<pid_t> charging{0};
    bool sawWaiting = false;
    std::thread first([&] {
        TConversionMemory memory(process);
        std::optional<TMemoryCharge> held(std::in_place, memory, 6 * kMiB);
        holding.arrive_and_wait();
        while ((charging.load() == 0 || !Sleeps(charging.load())) && !secondDone.try_wait())
            std::this_thread::yield();
        sawWaiting = !secondDone.try_wait();
        held.reset();
    });
    std::thread second([&] {
        TConversionMemory memory(process);
        holding.arrive_and_wait();
        charging = ::gettid();
        EXPECT_NO_THROW(TMemoryCharge(memory, 6 * kMiB));
        secondDone.count_down();
    });
    first.join();
    second.join();
    EXPECT_TRUE(sawWaiting) << "the charge did not wait for the memory held";
    EXPECT_EQ(process.Used(), 0u);
}

// More than the whole limit can never be had: it fails at once, while the other conversion goes
// on holding its share.
TEST(ProcessMemory, AChargeBeyondTheWholeLimitFailsAloneAndAtOnce) {
    TProcessMemory process(10 * kMiB);
    std::barrier holding(2);
    std::thread other([&] {
        TConversionMemory memory(process);
        const TMemoryCharge held(memory, 6 * kMiB);
        holding.arrive_and_wait();
        holding.arrive_and_wait();
        EXPECT_EQ(memory.Used(), 6 * kMiB);
    });
    {
        TConversionMemory memory(process);
        holding.arrive_and_wait();
        try {
            const TMemoryCharge tooMuch(memory, 11 * kMiB);
            ADD_FAILURE() << "got more than the limit";
        } catch (const EWin32Error& e) {
            EXPECT_EQ(e.Message(), kMemoryMessage);
        }
        holding.arrive_and_wait();
    }
    other.join();
}

// Two conversions that each hold 4 of 10 MiB and each want 4 more cannot both go on: the one
// that finds the other waiting fails instead of waiting too, and the other then gets its memory.
// Neither waits for ever.
TEST(ProcessMemory, TwoConversionsWaitingForEachOtherDoNotDeadlock) {
    TProcessMemory process(10 * kMiB);
    std::barrier holding(2);
    std::atomic<int> got{0};
    auto convert = [&] {
        TConversionMemory memory(process);
        const TMemoryCharge first(memory, 4 * kMiB);
        holding.arrive_and_wait();
        TMemoryCharge second;
        got += second.TryTake(memory, 4 * kMiB) ? 1 : 0;
    };
    std::thread a(convert), b(convert);
    a.join();
    b.join();
    EXPECT_EQ(got.load(), 1);
    EXPECT_EQ(process.Used(), 0u);
}

// The programs read their limit from TESSARO_MEMORY_LIMIT_MIB: whole mebibytes, digits only,
// from 1 to the default limit (leading zeros allowed); anything else is refused rather than
// taken as no setting.
TEST(ProcessMemory, TakesItsLimitFromTheEnvironmentInWholeMebibytes) {
    const std::string largest = std::to_string(DefaultMemoryLimit() / kMiB);
    const std::string beyond = std::to_string(DefaultMemoryLimit() / kMiB + 1);
    struct TCase {
        std::string value;
        bool accepted;
    };
    for (const TCase& c :
         {TCase{"64", true}, TCase{"1", true}, TCase{largest, true}, TCase{beyond, false},
          TCase{"", false}, TCase{"0", false}, TCase{"-5", false}, TCase{"-1", false},
          TCase{" 64", false}, TCase{"64 ", false}, TCase{"64M", false}, TCase{"0x10", false},
          TCase{"abc", false}, TCase{"+5", false}, TCase{"99999999999999999999", false},
          // The value counts, not its length: leading zeros are digits like any other.
          TCase{"0000000000064", true}, TCase{"000000000000000000000000001", true},
          TCase{"0000000000000" + largest, true}, TCase{"0000000000000" + beyond, false},
          TCase{"0000000000000", false}, TCase{"00", false}}) {
        SCOPED_TRACE(c.value);
        ::setenv("TESSARO_MEMORY_LIMIT_MIB", c.value.c_str(), 1);
        const std::optional<std::uint64_t> limit = MemoryLimitFromEnvironment();
        EXPECT_EQ(limit.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(*limit, std::strtoull(c.value.c_str(), nullptr, 10) * kMiB);
        }
    }
    ::unsetenv("TESSARO_MEMORY_LIMIT_MIB");
    EXPECT_EQ(MemoryLimitFromEnvironment(), DefaultMemoryLimit());
}

#ifdef TESSARO_BATCH_EXE
using TBatchOutcome = test::TProgramOutcome;

// Runs tessaro-batch with TESSARO_MEMORY_LIMIT_MIB set, measuring its peak.
TBatchOutcome RunBatch(const std::string& limitMiB, std::vector<std::string> arguments) {
    // Under AddressSanitizer freed blocks would stay resident in its quarantine, by turns
    // unlike those of the other run; without it they go back at once, as in the normal build.
    // Other builds ignore the variable.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options =
        std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "quarantine_size_mb=0";
    return test::RunProgram({TESSARO_BATCH_EXE,
                             std::move(arguments),
                             {{"TESSARO_MEMORY_LIMIT_MIB", limitMiB}, {"ASAN_OPTIONS", options}},
                             {}});
}

// Four progressive files of 24 MiB of coefficients each, side by side under a process limit of
// 40 MiB: they take turns for their coefficients instead of failing, so the run's peak is that
// of the same run one by one, not four times it. A file whose coefficients alone pass the
// whole limit fails alone, with the memory message.
TEST(ProcessMemory, FilesSideBySideShareOneLimitAndWaitForIt) {
    TScratchDir dir;
    fs::create_directory(dir / "quelle");
    for (int i = 0; i < 4; ++i) {
        test::WriteBytes(dir / "b.bmp",
                         test::EncodeBmp(test::MakeTestPicture(2000, 2000, 24, 11 + i), 24));
        ASSERT_EQ(test::RunCommand("cjpeg -progressive -sample 1x1 -outfile " +
                                   Quoted(dir / "quelle" / ("f" + std::to_string(i) + ".jpg")) +
                                   " " + Quoted(dir / "b.bmp")),
                  0);
    }
    fs::remove(dir / "b.bmp");
    const std::vector<std::string> expected = {"f0.bmp", "f1.bmp", "f2.bmp", "f3.bmp"};

    fs::create_directory(dir / "eins");
    const TBatchOutcome oneByOne =
        RunBatch("40", {"--to", "bmp", "--jobs", "1", dir / "quelle", dir / "eins"});
    EXPECT_EQ(oneByOne.status, 0) << oneByOne.errors;
    fs::create_directory(dir / "vier");
    const TBatchOutcome sideBySide =
        RunBatch("40", {"--to", "bmp", "--jobs", "4", dir / "quelle", dir / "vier"});
    EXPECT_EQ(sideBySide.status, 0) << sideBySide.errors;
    EXPECT_EQ(test::FileNames(dir / "vier"), expected);
    // Beyond the one-by-one run only what four workers hold besides the coefficients: their
    // rows and stacks, far less than a second file's 24 MiB.
    EXPECT_LT(sideBySide.peakKiB, oneByOne.peakKiB + 12 * 1024)
        << "one by one " << oneByOne.peakKiB << " KiB";

    fs::create_directory(dir / "klein");
    const TBatchOutcome tooSmall =
        RunBatch("16", {"--to", "bmp", "--jobs", "4", dir / "quelle", dir / "klein", "f2.jpg"});
    EXPECT_EQ(tooSmall.status, 1);
    EXPECT_EQ(tooSmall.errors, std::string(kMemoryMessage) + "\nDatei: f2.jpg\n");
    EXPECT_EQ(test::FileNames(dir / "klein"), std::vector<std::string>{});
}

// A limit the run cannot keep is a usage error at start, with a German message, before any
// file: junk, zero and more than the default limit alike.
TEST(ProcessMemory, TessaroBatchRefusesALimitItCannotKeep) {
    TScratchDir dir;
    fs::create_directory(dir / "quelle");
    fs::create_directory(dir / "ziel");
    test::WriteBytes(dir / "quelle" / "a.bmp",
                     test::EncodeBmp(test::MakeTestPicture(8, 8, 24, 1), 24));
    const std::string usage = MemoryLimitUsage() + "\n";
    for (const std::string& value :
         {std::string("abc"), std::string("0"), std::string("-1"), std::string("0x10"),
          std::string(" 5"), std::string(""), std::to_string(DefaultMemoryLimit() / kMiB + 1)}) {
        SCOPED_TRACE("[" + value + "]");
        const TBatchOutcome outcome =
            RunBatch(value, {"--to", "jpeg", dir / "quelle", dir / "ziel"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.errors, usage);
        EXPECT_EQ(test::FileNames(dir / "ziel"), std::vector<std::string>{});
    }
    EXPECT_NE(usage.find("TESSARO_MEMORY_LIMIT_MIB"), std::string::npos);
    const TBatchOutcome accepted = RunBatch("64", {"--to", "jpeg", dir / "quelle", dir / "ziel"});
    EXPECT_EQ(accepted.status, 0) << accepted.errors;
    EXPECT_EQ(test::FileNames(dir / "ziel"), std::vector<std::string>{"a.jpg"});
}
#endif

}  // namespace
}  // namespace tessaro

namespace tessaro {
namespace {

// Products, sums and round-ups of sizes from a file's header: an overflow is remembered, never
// a small wrapped number.
TEST(CheckedSize, RemembersOverflowThroughEveryStep) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct TCase {
        const char* what;
        TCheckedU64 value;
        std::optional<std::uint64_t> expected;
    };
    const TCase cases[] = {
        {"product", TCheckedU64(1u << 20) * (1u << 20) * 4096, std::uint64_t{1} << 52},
        {"product that wraps", TCheckedU64(std::uint64_t{1} << 62) * 32, std::nullopt},
        {"overflow survives", (TCheckedU64(kMax) + 1) * 0, std::nullopt},
        {"sum at the top", TCheckedU64(kMax - 1) + 1, kMax},
        {"sum that wraps", TCheckedU64(kMax) + 1, std::nullopt},
        {"below zero", TCheckedU64(3) - 4, std::nullopt},
        {"round-up", TCheckedU64(33).RoundedUpTo(32), 64},
        {"round-up at the top", TCheckedU64(kMax).RoundedUpTo(2), std::nullopt},
        {"division rounding up", TCheckedU64(kMax).DivideRoundingUp(2), kMax / 2 + 1},
        {"negative", TCheckedU64::From(-1), std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.Get(), c.expected);
        EXPECT_EQ(c.value.Saturated(), c.expected.value_or(kMax));
    }
    EXPECT_EQ(CheckedProduct(65535u, 65535, 4), std::uint64_t{65535} * 65535 * 4);
    EXPECT_EQ(CheckedProduct(std::uint64_t{1} << 32, std::uint64_t{1} << 32), std::nullopt);
}

// A width whose bits wrap 64 bits made the bitmap size 0 and passed the limit.
TEST(CheckedSize, BitmapBytesOfAWrappingWidthAreRefused) {
    EXPECT_THROW(CheckedBitmapBytes(std::uint64_t{1} << 62, 8, TPixelFormat::pf32bit), EWin32Error);
    EXPECT_THROW(
        CheckedBitmapBytes(std::uint64_t{1} << 40, std::uint64_t{1} << 40, TPixelFormat::pf1bit),
        EWin32Error);
    EXPECT_EQ(CheckedBitmapBytes(5, 3, TPixelFormat::pf24bit), 16u * 3);
    EXPECT_EQ(CheckedBitmapBytes(33, 2, TPixelFormat::pf1bit), 8u * 2);
}

}  // namespace
}  // namespace tessaro
