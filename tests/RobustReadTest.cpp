// The pieces behind the hostile-file promises, one by one: the streaming row reader against the
// whole-file reader, RLE data read in blocks, a conversion's memory, the error funnel, and the
// hidden temporary file's removal on a terminating signal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Reference.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "platform/graphics/BmpFile.h"
#include "platform/system/ErrorFunnel.h"
#include "platform/system/Exception.h"
#include "platform/system/ProcessMemory.h"
#include "platform/system/TargetFile.h"

namespace tessaro {
namespace {

using namespace tessaro::reference;

namespace fs = std::filesystem;
using test::TScratchDir;

const char kNoMemory[] =
    "Fehler von Win32. Code: 8.\nNicht genügend Speicher verfügbar, um diesen Befehl auszuführen.";

// Reads a file both ways and reports the first difference: in the error, the size or a row.
std::string DifferenceBetweenReaders(const fs::path& path) {
    std::optional<TBitmap> bitmap;
    std::string loadError, streamError;
    try {
        bitmap = LoadBitmapFromFile(path);
    } catch (const Exception& e) {
        loadError = e.Message();
    }
    try {
        TStandaloneMemory memory;
        TBmpRowReader reader(path, memory.conversion);
        if (!bitmap)
            return "streamed, but loading failed with " + loadError;
        if (reader.Width() != bitmap->Width() || reader.Height() != bitmap->Height())
            return "size differs";
        std::vector<std::uint8_t> expected(3 * static_cast<std::size_t>(bitmap->Width()));
        for (int y = 0; y < bitmap->Height(); ++y) {
            bitmap->ConvertRowTo24Bit(y, expected.data());
            if (!std::equal(expected.begin(), expected.end(), reader.NextRow()))
                return "row " + std::to_string(y) + " differs";
        }
    } catch (const Exception& e) {
        streamError = e.Message();
        if (streamError != loadError)
            return "streaming failed with " + streamError + ", loading with " + loadError;
    }
    return "";
}

TEST(BmpRowReader, GivesTheRowsAndErrorsOfTheWholeFileReaderForEveryCorpusFile) {
    int files = 0;
    for (const char* folder : {"bmpsuite/g", "bmpsuite/q", "bmpsuite/b", "bmpsuite-extra/g",
                               "bmpsuite-extra/q", "bmpsuite-extra/b", "bmp-misc/pillow"}) {
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(test::CorpusDir() / folder, missing)) {
            const auto ext = entry.path().extension();
            if (ext != ".bmp" && ext != ".dib")
                continue;
            ++files;
            EXPECT_EQ(DifferenceBetweenReaders(entry.path()), "") << entry.path();
        }
    }
    EXPECT_GT(files, 40);
}

// Pictures of several strips, in both row orders, whole and cut inside a row.
TEST(BmpRowReader, ReadsAcrossStripsInBothRowOrdersAndWhereTheDataIsCut) {
    TScratchDir dir;
    for (const int bits : {1, 8, 16, 24, 32}) {
        for (const bool topDown : {false, true}) {
            const auto picture = test::MakeTestPicture(700, 1300, bits, 9);
            auto bytes = test::EncodeBmp(picture, bits, topDown);
            for (const std::size_t size : {bytes.size(), bytes.size() * 2 / 3 + 1}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " +
                             (topDown ? "top-down" : "bottom-up") + ", " + std::to_string(size) +
                             " bytes");
                bytes.resize(size);
                test::WriteBytes(dir / "streifen.bmp", bytes);
                EXPECT_EQ(DifferenceBetweenReaders(dir / "streifen.bmp"), "");
            }
        }
    }
}

// A picture far larger than the memory limit streams through a strip; loading it whole is refused.
TEST(BmpRowReader, NeedsMemoryForAStripNotForThePicture) {
    TScratchDir dir;
    auto header = test::EncodeBmp(test::UniformPicture(20000, 1, clBlack), 24);
    header.resize(54);
    header[22] = 6000 & 0xFF;  // a height of 6000 rows: 360 MB of zeros, sparse on disk
    header[23] = 6000 >> 8;
    test::WriteBytes(dir / "gross.bmp", header);
    fs::resize_file(dir / "gross.bmp", 54 + std::uint64_t{60000} * 6000);

    constexpr std::uint64_t kLimit = std::uint64_t{8} << 20;
    TStandaloneMemory memory(kLimit);
    TBmpRowReader reader(dir / "gross.bmp", memory.conversion);
    ASSERT_EQ(reader.Height(), 6000);
    for (int y = 0; y < reader.Height(); ++y) {
        const std::uint8_t* row = reader.NextRow();
        ASSERT_TRUE(row[0] == 0 && row[59999] == 0) << y;
    }
    EXPECT_LE(memory.conversion.Used(), std::uint64_t{2} << 20);
    try {
        LoadBitmapFromFile(dir / "gross.bmp", kLimit);
        FAIL() << "loaded beyond the memory limit";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.Message(), kNoMemory);
    }
}

// An RLE8 file of 4 x 3 pixels with a colour table of `table` entries: entry 0 a colour, entry
// `black` (where it is in the table) black, every other entry a colour too. Its data sets the
// bottom row's first three pixels to entry 0 and leaves every other pixel unset.
std::vector<std::uint8_t> RleWithTable(std::size_t table, std::size_t black) {
    std::vector<std::uint8_t> bytes(14 + 40);
    const auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(10, static_cast<std::uint32_t>(54 + 4 * table));
    put32(14, 40);
    put32(18, 4);
    put32(22, 3);
    bytes[26] = 1;  // planes
    bytes[28] = 8;  // bits per pixel
    put32(30, 1);   // RLE8
    put32(46, static_cast<std::uint32_t>(table));
    for (std::size_t i = 0; i < table; ++i) {
        const bool isBlack = i == black;
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(isBlack ? 0 : 10 + i % 200),
                                   static_cast<std::uint8_t>(isBlack ? 0 : 200), 0, 0});
    }
    bytes.insert(bytes.end(), {3, 0, 0, 0, 0, 1});  // a run of 3, end of line, end of bitmap
    return bytes;
}

// A file cut short while it is read, in order and in bands: what the reads no longer reach reads
// as zero, as where the file was short from the start, and nothing faults. The reader never
// maps the file, so there is no page that could vanish under it. Rows read before the cut, or
// already on their way in the strip or a band, may keep the bytes they had.
TEST(BmpRowReader, AFileCutWhileItIsReadGivesZerosWhereItsBytesWentAndNoFault) {
    constexpr int kWidth = 700, kHeight = 4000;
    constexpr std::uint64_t kStride = 3 * kWidth;  // 2100, a multiple of 4
    const auto picture = test::MakeTestPicture(kWidth, kHeight, 24, 5);
    const auto bytes = test::EncodeBmp(picture, 24);
    const std::uint64_t cutAt = 54 + kStride * (kHeight / 3) + 1000;  // inside file row 1333
    // What row y holds in a file of `size` bytes: the picture where the file holds its bytes,
    // zero behind.
    const auto expected = [&](int y, std::uint64_t size) {
        const std::uint64_t start = 54 + kStride * static_cast<std::uint64_t>(kHeight - 1 - y);
        std::vector<std::uint8_t> row(kStride, 0);
        for (std::uint64_t i = 0; i < kStride && start + i < size; ++i)
            row[i] = bytes[start + i];
        return row;
    };
    TScratchDir dir;
    const fs::path path = dir / "schrumpft.bmp";
    TStandaloneMemory memory;

    test::WriteBytes(path, bytes);
    TBmpRowReader inOrder(path, memory.conversion);
    for (int y = 0; y < 100; ++y)
        inOrder.NextRow();
    fs::resize_file(path, cutAt);
    // The strip holding rows 100.. was read before the cut; every strip after it is not.
    for (int y = 100; y < kHeight; ++y) {
        const std::uint8_t* row = inOrder.NextRow();
        if (y >= 200) {
            ASSERT_EQ(std::vector<std::uint8_t>(row, row + kStride), expected(y, cutAt)) << y;
        }
    }

    test::WriteBytes(path, bytes);
    TBmpRowReader inBands(path, memory.conversion);
    const TRowBands* bands = inBands.Bands();
    ASSERT_NE(bands, nullptr);
    constexpr int kBand = 50;
    std::vector<std::uint8_t> buffer(bands->BandBytes(kBand));
    std::vector<const std::uint8_t*> rows(kBand);
    bands->ReadBand(0, kBand, buffer.data(), rows.data());
    ASSERT_EQ(std::vector<std::uint8_t>(rows[7], rows[7] + kStride), expected(7, bytes.size()));
    fs::resize_file(path, cutAt);
    for (int first = kBand; first < kHeight; first += kBand) {
        bands->ReadBand(first, kBand, buffer.data(), rows.data());
        for (int i = 0; i < kBand; ++i)
            ASSERT_EQ(std::vector<std::uint8_t>(rows[i], rows[i] + kStride),
                      expected(first + i, cutAt))
                << first + i;
    }
}

// Bands are offered where the rows lie in the file as they are, not for RLE data, nor for the
// empty picture; a band outside the picture is a programming error.
TEST(BmpRowReader, OffersBandsOfUncompressedFilesOnly) {
    TScratchDir dir;
    TStandaloneMemory memory;
    test::WriteBytes(dir / "rle.bmp", RleWithTable(4, 1));
    EXPECT_EQ(TBmpRowReader(dir / "rle.bmp", memory.conversion).Bands(), nullptr);
    test::WriteBytes(dir / "leer.bmp", {});
    EXPECT_EQ(TBmpRowReader(dir / "leer.bmp", memory.conversion).Bands(), nullptr);
    test::WriteBytes(dir / "p.bmp", test::EncodeBmp(test::MakeTestPicture(5, 6, 8, 1), 8));
    const TBmpRowReader reader(dir / "p.bmp", memory.conversion);
    const TRowBands* bands = reader.Bands();
    ASSERT_NE(bands, nullptr);
    std::vector<std::uint8_t> buffer(bands->BandBytes(6));
    std::vector<const std::uint8_t*> rows(6);
    EXPECT_THROW(bands->ReadBand(3, 4, buffer.data(), rows.data()), std::logic_error);
    EXPECT_THROW(bands->ReadBand(-1, 2, buffer.data(), rows.data()), std::logic_error);
    bands->ReadBand(0, 6, buffer.data(), rows.data());
}

// A band read into a buffer at any address, however it lies against the pages of memory and of
// the file, holds the rows the reader hands out one by one, with nothing written outside the
// buffer the band asks for.
TEST(BmpRowReader, ReadsBandsIntoBuffersAtAnyAddress) {
    TScratchDir dir;
    TStandaloneMemory memory;
    for (const int bits : {24, 8}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        constexpr int kWidth = 1501, kHeight = 40, kBand = 13;
        test::WriteBytes(dir / "p.bmp",
                         test::EncodeBmp(test::MakeTestPicture(kWidth, kHeight, bits, 4), bits));
        TBmpRowReader inOrder(dir / "p.bmp", memory.conversion);
        std::vector<std::vector<std::uint8_t>> expected;
        for (int y = 0; y < kHeight; ++y) {
            const std::uint8_t* row = inOrder.NextRow();
            expected.emplace_back(row, row + 3 * kWidth);
        }
        const TBmpRowReader reader(dir / "p.bmp", memory.conversion);
        const TRowBands* bands = reader.Bands();
        ASSERT_NE(bands, nullptr);
        for (const std::size_t shift : {0, 1, 7, 54, 2048, 4042, 4095}) {
            constexpr std::uint8_t kGuard = 0x5A;
            const std::size_t bytes = bands->BandBytes(kBand);
            std::vector<std::uint8_t> storage(shift + bytes + 64, kGuard);
            std::vector<const std::uint8_t*> rows(kBand);
            for (int first = 0; first < kHeight; first += kBand) {
                const int count = std::min(kBand, kHeight - first);
                bands->ReadBand(first, count, storage.data() + shift, rows.data());
                for (int i = 0; i < count; ++i) {
                    const std::uint8_t* row = rows[static_cast<std::size_t>(i)];
                    ASSERT_GE(row, storage.data() + shift);
                    ASSERT_LE(row + 3 * kWidth, storage.data() + shift + bytes);
                    ASSERT_EQ(std::vector<std::uint8_t>(row, row + 3 * kWidth),
                              expected[static_cast<std::size_t>(first + i)])
                        << "shift " << shift << ", row " << first + i;
                }
            }
            for (std::size_t i = 0; i < shift; ++i)
                ASSERT_EQ(storage[i], kGuard) << shift;
            for (std::size_t i = shift + bytes; i < storage.size(); ++i)
                ASSERT_EQ(storage[i], kGuard) << shift;
        }
    }
}

// Pixels RLE data never sets are black whatever the table gives its entries: behind a short
// table, at a black entry of a full one, and in a full table with no black entry at all.
TEST(BmpRle, PixelsTheDataNeverSetsAreBlackWhateverTheTable) {
    TScratchDir dir;
    struct TCase {
        std::size_t table, black;
    };
    for (const TCase& c : {TCase{16, 99}, TCase{256, 200}, TCase{256, 999}}) {
        SCOPED_TRACE(std::to_string(c.table) + " entries, black at " + std::to_string(c.black));
        test::WriteBytes(dir / "rle.bmp", RleWithTable(c.table, c.black));
        TStandaloneMemory memory;
        TBmpRowReader reader(dir / "rle.bmp", memory.conversion);
        for (int y = 0; y < 3; ++y) {
            const std::uint8_t* row = reader.NextRow();
            for (int x = 0; x < 4; ++x) {
                const bool set = y == 2 && x < 3;
                const std::uint8_t* pixel = row + 3 * x;
                EXPECT_EQ(pixel[0], set ? 10 : 0) << x << "," << y;
                EXPECT_EQ(pixel[1], set ? 200 : 0) << x << "," << y;
            }
        }
        EXPECT_EQ(DifferenceBetweenReaders(dir / "rle.bmp"), "");
    }
}

// RLE8 data longer than one read block, decoded against Pillow's reading of the same file.
TEST(BmpRle, DecodesDataLongerThanOneBlockAsPillowDoes) {
    constexpr int kWidth = 400, kHeight = 300;
    std::vector<std::uint8_t> rle;
    for (int row = 0; row < kHeight; ++row) {
        for (int x = 0; x < kWidth;) {
            // A repeated run of 5, then an absolute run of 7 (padded to 8 bytes).
            const int repeat = std::min(5, kWidth - x);
            rle.insert(rle.end(), {static_cast<std::uint8_t>(repeat),
                                   static_cast<std::uint8_t>((row + x) % 251)});
            x += repeat;
            const int literal = std::min(7, kWidth - x);
            if (literal >= 3) {
                rle.insert(rle.end(), {0, static_cast<std::uint8_t>(literal)});
                for (int k = 0; k < literal; ++k)
                    rle.push_back(static_cast<std::uint8_t>((row * 7 + x + k) % 253));
                if (literal % 2)
                    rle.push_back(0);
                x += literal;
            }
        }
        rle.insert(rle.end(), {0, 0});
    }
    rle.insert(rle.end(), {0, 1});
    ASSERT_GT(rle.size(), std::size_t{1} << 16);

    std::vector<std::uint8_t> file = test::EncodeBmp(test::UniformPicture(1, 1, clBlack), 8);
    file.resize(54 + 1024);
    for (int i = 0; i < 256; ++i) {
        file[54 + 4 * i] = static_cast<std::uint8_t>(i);
        file[54 + 4 * i + 1] = static_cast<std::uint8_t>(255 - i);
        file[54 + 4 * i + 2] = static_cast<std::uint8_t>(i * 3);
    }
    const auto put32 = [&file](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put32(10, 54 + 1024);
    put32(18, kWidth);
    put32(22, kHeight);
    put32(30, 1);  // RLE8
    put32(34, static_cast<std::uint32_t>(rle.size()));
    put32(46, 256);
    file.insert(file.end(), rle.begin(), rle.end());
    put32(2, static_cast<std::uint32_t>(file.size()));

    TScratchDir dir;
    test::WriteBytes(dir / "rle.bmp", file);
    std::string pillow;
    ASSERT_EQ(test::RunCommand(test::PillowPython() +
                                   " -c 'import sys; from PIL import Image; "
                                   "sys.stdout.buffer.write(Image.open(sys.argv[1])"
                                   ".convert(\"RGB\").tobytes())' " +
                                   test::Quoted(dir / "rle.bmp"),
                               &pillow),
              0);
    ASSERT_EQ(pillow.size(), std::size_t{3} * kWidth * kHeight);
    const TBitmap bitmap = LoadBitmapFromFile(dir / "rle.bmp");
    int mismatches = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(pillow.data()) +
                            3 * (static_cast<std::size_t>(y) * kWidth + x);
            mismatches += PixelColor(bitmap, x, y) != RGBColor(p[0], p[1], p[2]);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Everything a conversion holds is charged to the memory it is given, and given back with the
// object that holds it; a charge beyond what the process has left fails.
TEST(ConversionMemory, HoldsEverythingOneConversionAllocatesToOneLimit) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    TStandaloneMemory memory(10 * kMiB);
    std::optional<TPixelMemory> first(ChargedMemory(memory.conversion, 6 * kMiB));
    EXPECT_EQ(memory.conversion.Used(), 6 * kMiB);
    EXPECT_THROW(ChargedMemory(memory.conversion, 6 * kMiB), EWin32Error);
    EXPECT_THROW(TMemoryCharge(memory.conversion, 5 * kMiB), EWin32Error);
    const TMemoryCharge rows(memory.conversion, 3 * kMiB);
    EXPECT_EQ(memory.conversion.Remaining(), 1 * kMiB);
    first.reset();
    EXPECT_NO_THROW(ChargedMemory(memory.conversion, 6 * kMiB));
    EXPECT_EQ(memory.conversion.Used(), 3 * kMiB);
    EXPECT_EQ(memory.process.Used(), 3 * kMiB);
}

// Two conversions of one process share its limit, and a charge that moves with its object
// stays with the conversion it was taken from.
TEST(ConversionMemory, ConversionsShareTheProcessLimitAndKeepTheirOwnCharges) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    TProcessMemory process(8 * kMiB);
    TConversionMemory a(process);
    TConversionMemory b(process);
    std::optional<TPixelMemory> moved;
    {
        TPixelMemory pixels = ChargedMemory(a, 3 * kMiB);
        moved.emplace(std::move(pixels));
    }
    EXPECT_EQ(a.Used(), 3 * kMiB);
    const TMemoryCharge rows(b, 4 * kMiB);
    EXPECT_EQ(b.Remaining(), 1 * kMiB);
    EXPECT_EQ(process.Used(), 7 * kMiB);
    moved.reset();
    EXPECT_EQ(a.Used(), 0u);
    EXPECT_EQ(process.Used(), 4 * kMiB);
}

TEST(ErrorFunnel, TurnsEveryExceptionIntoOneGermanMessage) {
    EXPECT_EQ(RunFunnelled([] {}), std::nullopt);
    EXPECT_EQ(RunFunnelled([] { throw EInvalidGraphic(); }), "Bitmap ist ungültig");
    EXPECT_EQ(RunFunnelled([] { throw std::bad_alloc(); }), kNoMemory);
    EXPECT_EQ(RunFunnelled([] { throw std::bad_array_new_length(); }), kNoMemory);
    EXPECT_EQ(RunFunnelled([] { throw std::runtime_error("kaputt"); }),
              "Unerwarteter Fehler: kaputt");
    EXPECT_EQ(RunFunnelled([] { throw 42; }), "Unerwarteter Fehler");
    try {
        throw std::bad_alloc();
    } catch (...) {
        EXPECT_EQ(CurrentExceptionMessage(), kNoMemory);
    }
}

// Where unnamed files are not to be had, the hidden temporary file is removed when a
// terminating signal ends the process, which then ends by that signal as before.
TEST(TargetFile, TheHiddenTemporaryFileGoesWithATerminatingSignal) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TScratchDir dir;
        const int status = test::ChildStatus([&] {
            InstallTerminationCleanup();
            TTargetFile target(dir / "ziel.bmp", {.unnamedFiles = false});
            const std::vector<char> block(1 << 20, 'x');
            target.WriteBuffer(block.data(), block.size());
            // The hidden file exists while it is written; otherwise this test shows nothing.
            if (test::FileNames(dir.Path()).size() != 1)
                return 3;
            ::raise(signal);
            return 4;
        });
        EXPECT_EQ(status, 128 + signal);
        EXPECT_TRUE(test::FileNames(dir.Path()).empty());
    }
}

// An unnamed target has no name in its folder before Commit, and none after it is dropped.
TEST(TargetFile, IsInvisibleUntilCommittedAndGoneWhenDropped) {
    TScratchDir dir;
    {
        TTargetFile dropped(dir / "weg.bmp");
        dropped.WriteBuffer("abc", 3);
        EXPECT_TRUE(test::FileNames(dir.Path()).empty());
    }
    EXPECT_TRUE(test::FileNames(dir.Path()).empty());
    TTargetFile kept(dir / "da.bmp");
    kept.WriteBuffer("abc", 3);
    EXPECT_TRUE(test::FileNames(dir.Path()).empty());
    kept.Commit();
    EXPECT_EQ(test::FileNames(dir.Path()), std::vector<std::string>{"da.bmp"});
    EXPECT_EQ(test::ReadBytes(dir / "da.bmp"), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace tessaro
