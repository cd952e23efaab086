// Conversion to PCX: the gray level, the dither's statistics, the PCX file byte by byte, and
// independent readers (pcxtoppm, Pillow, ImageMagick) reading our files back.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>

#include "ConversionInside.h"
#include "Reference.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "conversion/BlackWhite.h"
#include "conversion/Conversions.h"
#include "conversion/PcxWriter.h"
#include "platform/graphics/BmpFile.h"
#include "platform/system/Exception.h"

namespace tessaro::conversion {
namespace {

using namespace tessaro::reference;

namespace fs = std::filesystem;
using test::Quoted;
using test::TScratchDir;

std::uint32_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}

TBitmap Picture(const test::TTestPicture& picture) {
    TScratchDir dir;
    test::WriteBytes(dir / "p.bmp", test::EncodeBmp(picture, 24));
    return LoadBitmapFromFile(dir / "p.bmp");
}

// The PCX file the conversion writes for a picture given as a 24-bit BMP.
std::vector<std::uint8_t> PcxOf(const test::TTestPicture& picture, std::uint64_t seed) {
    TScratchDir dir;
    test::WriteBytes(dir / "p.bmp", test::EncodeBmp(picture, 24));
    ConvertToPcx(dir / "p.bmp", dir / "p.pcx", TSourceType::Bitmaps, seed, reference::TCallMemory())
        .Commit();
    return test::ReadBytes(dir / "p.pcx");
}

TEST(Grauwert, IsTheComponentSumDividedBy48) {
    const std::pair<TColor, int> cases[] = {
        {RGBColor(0, 0, 0), 0},        {RGBColor(15, 15, 15), 0},     {RGBColor(16, 16, 16), 1},
        {RGBColor(128, 128, 128), 8},  {RGBColor(255, 0, 0), 5},      {RGBColor(0, 0, 255), 5},
        {RGBColor(240, 240, 240), 15}, {RGBColor(255, 255, 255), 15}, {RGBColor(239, 240, 240), 14},
    };
    for (const auto& [color, level] : cases)
        EXPECT_EQ(Grauwert(color), level) << std::hex << color;
}

double WhiteShare(const TBitmap& blackWhite) {
    std::size_t white = 0;
    for (int y = 0; y < blackWhite.Height(); ++y)
        for (int x = 0; x < blackWhite.Width(); ++x)
            white += PixelColor(blackWhite, x, y) == clWhite;
    return static_cast<double>(white) / (blackWhite.Width() * blackWhite.Height());
}

// Over 512 x 512 pixels a share p of white has the binomial spread sqrt(p (1 - p) / n); the
// bounds are five of those either side, so a sound generator fails them about once in 10^6.
TEST(Dither, WhiteAppearsWithProbabilityGrauwertSixteenths) {
    constexpr int kSide = 512;
    const std::pair<TColor, double> cases[] = {
        {RGBColor(0, 0, 0), 0.0},
        {RGBColor(15, 15, 15), 0.0},
        {RGBColor(255, 255, 255), 15 / 16.0},
        {RGBColor(128, 128, 128), 0.5},
        {RGBColor(255, 0, 0), 5 / 16.0},
        {RGBColor(0, 255, 0), 5 / 16.0},
        {RGBColor(0, 0, 255), 5 / 16.0},
    };
    for (const auto& [color, p] : cases) {
        const double share = WhiteShare(
            ReduceToBlackAndWhite(Picture(test::UniformPicture(kSide, kSide, color)), 42));
        const double spread = std::sqrt(p * (1 - p) / (kSide * kSide));
        EXPECT_NEAR(share, p, 5 * spread) << std::hex << color;
    }
}

// The row dither against its definition, pixel by pixel: draw r, then white if r < Grauwert.
// The draws are made for many rows at once, so the sides include rows that share one batch of
// draws, a batch that ends before the last row, and rows longer than a batch.
TEST(Dither, FollowsTheDefinitionForEveryComponentSum) {
    const std::pair<int, int> sides[] = {{37, 29}, {1001, 70}, {70001, 3}};
    for (const auto& [width, height] : sides) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        test::TTestPicture picture{width, height, {}};
        for (int i = 0; i < width * height; ++i) {
            const int sum = i % 766;
            picture.pixels.push_back(RGBColor(std::min(sum, 255), std::clamp(sum - 255, 0, 255),
                                              std::max(sum - 510, 0)));
        }
        const TBitmap result = ReduceToBlackAndWhite(Picture(picture), 1234);
        ASSERT_EQ(result.PixelFormat(), TPixelFormat::pf1bit);
        ASSERT_EQ(result.Palette()[1].rgbRed, 255);
        TDitherRandom random(1234);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* bits = result.ScanLine(y);
            for (int x = 0; x < width; ++x) {
                std::uint8_t r;
                random.Fill(&r, 1);
                const bool white = r < Grauwert(picture.At(x, y));
                ASSERT_EQ((bits[x / 8] >> (7 - x % 8) & 1) != 0, white) << x << "," << y;
            }
        }
    }
}

// The dither's row by its definition: per pixel white when its draw is below its Grauwert,
// eight pixels to a byte with the leftmost in the top bit, and the bits past the row's end
// white.
std::vector<std::uint8_t> DefinedRow(const std::uint8_t* bgr, const std::uint8_t* draws,
                                     std::size_t width) {
    std::vector<std::uint8_t> line;
    for (std::size_t group = 0; group < width; group += 8) {
        unsigned byte = 0;
        for (std::size_t x = group; x < group + 8; ++x) {
            const bool white =
                x >= width ||
                draws[x] < Grauwert(RGBColor(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]));
            byte = byte << 1 | (white ? 1 : 0);
        }
        line.push_back(static_cast<std::uint8_t>(byte));
    }
    return line;
}

#if defined(__x86_64__) || defined(__i386__)
// The paths offered are those the compiler's own check finds on this processor.
TEST(Dither, OffersTheVectorPathsTheCompilersCheckFinds) {
    std::vector<TDitherPath> expected{TDitherPath::Scalar};
    if (__builtin_cpu_supports("ssse3"))
        expected.push_back(TDitherPath::Ssse3);
    if (__builtin_cpu_supports("avx2"))
        expected.push_back(TDitherPath::Avx2);
    EXPECT_EQ(AvailableDitherPaths(), expected);
    EXPECT_EQ(FastestDitherPath(), expected.back());
}
#endif

// Every processor path of the row dither against the definition: random rows of every width
// from 1 to 70 (all ways a row can end inside a vector step), then a 6000 x 4000 picture with
// the generator's own draws. Pixels are random bytes, so every component sum occurs.
TEST(Dither, EveryProcessorPathFollowsTheDefinition) {
    std::mt19937 random(20261216);
    const auto fill = [&random](std::vector<std::uint8_t>& bytes, unsigned limit) {
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(random() % limit);
    };
    for (const TDitherPath path : AvailableDitherPaths()) {
        SCOPED_TRACE(static_cast<int>(path));
        for (std::size_t width = 1; width <= 70; ++width) {
            for (int repeat = 0; repeat < 20; ++repeat) {
                std::vector<std::uint8_t> bgr(3 * width), draws(width);
                fill(bgr, 256);
                fill(draws, 16);
                // One byte past the line's end shows any write beyond it.
                std::vector<std::uint8_t> line((width + 7) / 8 + 1, 0x5A);
                DitherRow(bgr.data(), draws.data(), width, line.data(), path);
                ASSERT_EQ(line.back(), 0x5A) << width;
                line.pop_back();
                ASSERT_EQ(line, DefinedRow(bgr.data(), draws.data(), width)) << width;
            }
        }
        constexpr std::size_t kWidth = 6000, kHeight = 4000;
        TDitherRandom draws(99), definitionDraws(99);
        std::vector<std::uint8_t> bgr(3 * kWidth), drawn(kWidth), definitionDrawn(kWidth);
        std::vector<std::uint8_t> line(kWidth / 8);
        for (std::size_t y = 0; y < kHeight; ++y) {
            fill(bgr, 256);
            draws.Fill(drawn.data(), kWidth);
            DitherRow(bgr.data(), drawn.data(), kWidth, line.data(), path);
            for (std::size_t x = 0; x < kWidth; ++x)
                definitionDraws.Fill(&definitionDrawn[x], 1);
            ASSERT_EQ(line, DefinedRow(bgr.data(), definitionDrawn.data(), kWidth)) << y;
        }
    }
}

// JPEG sources are dithered while they decode; the result must be that of dithering the
// decoded bitmap, for colour and gray (table) pictures alike.
TEST(Dither, WhileDecodingEqualsDitheringTheDecodedBitmap) {
    for (const char* name : {"testorig.jpg", "testimggray.jpg", "testimgp.jpg"}) {
        const fs::path path = test::CorpusDir() / "jpeg/libjpeg-turbo" / name;
        const TBitmap streamed = DecodeToBlackAndWhite(path, 77);
        const TBitmap whole = ReduceToBlackAndWhite(DecodeJpeg(path), 77);
        ASSERT_EQ(streamed.ImageSize(), whole.ImageSize()) << name;
        EXPECT_TRUE(
            std::equal(streamed.Bits(), streamed.Bits() + streamed.ImageSize(), whole.Bits()))
            << name;
    }
}

// A generator moved ahead by At() hands out what one drawing up to there hands out next: at
// word boundaries and inside words, near zero and far out.
TEST(DitherRandom, AJumpLandsWhereDrawingThatFarDoes) {
    constexpr std::size_t kDrawn = (std::size_t{1} << 20) + 100;
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{7}, ~std::uint64_t{0}}) {
        TDitherRandom drawing(seed);
        std::vector<std::uint8_t> all(kDrawn);
        drawing.Fill(all.data(), all.size());
        for (const std::size_t at : {0, 1, 15, 16, 17, 31, 32, 33, 1000, 65535, 65543, 1 << 20}) {
            TDitherRandom jumped = TDitherRandom::At(seed, at);
            std::vector<std::uint8_t> next(std::min<std::size_t>(77, kDrawn - at));
            jumped.Fill(next.data(), next.size());
            ASSERT_TRUE(std::equal(next.begin(), next.end(), all.begin() + at))
                << "seed " << seed << ", at " << at;
        }
    }
}

// A stretch drawn at once, as several streams side by side, holds what one generator drawing
// up to it and on through it hands out, on every processor path: stretches starting at and
// inside words, shorter than a word and than one word per stream, and long ones; nothing is
// written past the room it was given.
TEST(DitherRandom, AStretchDrawnAtOnceHoldsWhatDrawingOneByOneGives) {
    constexpr std::size_t kDrawn = (std::size_t{1} << 20) + 100000;
    constexpr std::uint8_t kGuard = 0xA5;
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{4242}, ~std::uint64_t{0}}) {
        TDitherRandom drawing(seed);
        std::vector<std::uint8_t> all(kDrawn);
        drawing.Fill(all.data(), all.size());
        for (const TDitherPath path : AvailableDitherPaths())
            for (const std::size_t first : {0, 1, 15, 16, 17, 1000, 65543, 1 << 20})
                for (const std::size_t count : {1, 15, 16, 17, 63, 64, 65, 1000, 6000, 77777}) {
                    SCOPED_TRACE("seed " + std::to_string(seed) + ", path " +
                                 std::to_string(static_cast<int>(path)) + ", from " +
                                 std::to_string(first) + ", " + std::to_string(count));
                    const std::size_t room = TDitherRandom::DrawRoom(count);
                    std::vector<std::uint8_t> buffer(room + 64, kGuard);
                    const std::uint8_t* drawn =
                        TDitherRandom::Draw(seed, first, count, buffer.data(), path);
                    ASSERT_GE(drawn, buffer.data());
                    ASSERT_LE(drawn + count, buffer.data() + room);
                    ASSERT_TRUE(std::equal(drawn, drawn + count,
                                           all.begin() + static_cast<std::ptrdiff_t>(first)));
                    ASSERT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(room),
                                            buffer.end(),
                                            [](std::uint8_t byte) { return byte == kGuard; }));
                }
    }
}

// Every row of a dither, taken through its rows one by one.
std::vector<std::vector<std::uint8_t>> DitheredRows(TBlackWhiteDither& dither) {
    const std::size_t bytes = RowBytes(dither.Width(), TPixelFormat::pf1bit);
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < dither.Height(); ++y) {
        const std::uint8_t* row = dither.NextRow();
        rows.emplace_back(row, row + bytes);
    }
    return rows;
}

std::vector<std::vector<std::uint8_t>> DitheredRows(const fs::path& path, std::uint64_t seed,
                                                    int workers, bool expectParallel) {
    TStandaloneMemory memory(std::uint64_t{64} << 20);
    TBmpRowReader reader(path, memory.conversion);
    TBlackWhiteDither dither(reader, seed, memory.conversion, workers);
    EXPECT_EQ(TConversionInside::Parallel(dither), expectParallel);
    return DitheredRows(dither);
}

// Bands dithered on threads give the rows of the one-thread dither, draw for draw: every depth
// and both row orders, widths whose rows end inside a draw word and inside a byte, bands that
// start inside a draw word, a last band shorter than the others, data cut short, and more
// workers than bands.
TEST(Dither, BandsOnThreadsGiveTheRowsOfTheOneThreadDither) {
    struct TCase {
        int width, height, bits;
        bool topDown;
        bool cut;
    };
    const TCase cases[] = {
        {1001, 300, 24, false, false}, {1001, 300, 24, true, false},  {7, 25000, 24, false, false},
        {1, 70000, 24, true, false},   {4097, 70, 24, false, true},   {333, 900, 8, false, false},
        {333, 900, 8, true, true},     {1203, 250, 32, false, false}, {1027, 260, 16, true, false},
        {1100, 520, 1, false, false},  {1111, 400, 4, false, false},  {100, 10, 24, false, false},
    };
    TScratchDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                     std::to_string(c.bits) + " bits" + (c.topDown ? ", top-down" : "") +
                     (c.cut ? ", cut" : ""));
        auto bytes =
            test::EncodeBmp(test::MakeTestPicture(c.width, c.height, c.bits, 3), c.bits, c.topDown);
        if (c.cut)
            bytes.resize(bytes.size() * 3 / 5 + 1);
        test::WriteBytes(dir / "p.bmp", bytes);
        const auto alone = DitheredRows(dir / "p.bmp", 4242, -1, false);
        for (const int workers : {1, 2, 5})
            ASSERT_EQ(DitheredRows(dir / "p.bmp", 4242, workers, true), alone) << workers;
    }
}

// A source whose bands of gray rows fail to read from row `failAt` on, the way a disk that
// fails part of the way through does.
class TFailingBands final : public TRowSource, public TRowBands {
  public:
    TFailingBands(int height, int failAt) : height_(height), failAt_(failAt) {}
    int Width() const override { return kWidth; }
    int Height() const override { return height_; }
    TPixelFormat Format() const override { return TPixelFormat::pf24bit; }
    const std::vector<TRGBQuad>& Palette() override { return palette_; }
    const std::uint8_t* NextRow() override { throw std::logic_error("bands only"); }
    const TRowBands* Bands() const override { return this; }
    // Large enough that a band is a few rows.
    std::size_t BandBytes(int rows) const override {
        return static_cast<std::size_t>(rows) * (std::size_t{64} << 10);
    }
    void ReadBand(int first, int count, std::uint8_t* buffer,
                  const std::uint8_t** rows) const override {
        if (first + count > failAt_)
            throw EReadError();
        std::fill(buffer, buffer + 3 * kWidth, 128);
        for (int i = 0; i < count; ++i)
            rows[i] = buffer;
    }

  private:
    static constexpr int kWidth = 64;
    int height_;
    int failAt_;
    std::vector<TRGBQuad> palette_;
};

// A band that fails is reported at its first row, after every row before it, as the one-thread
// reader would report it there; the workers still busy end with the dither.
TEST(Dither, AFailingBandIsReportedAtItsRowAfterEveryRowBefore) {
    for (const int workers : {1, 3}) {
        TFailingBands source(400, 150);
        TStandaloneMemory memory(std::uint64_t{64} << 20);
        TBlackWhiteDither dither(source, 1, memory.conversion, workers);
        ASSERT_TRUE(TConversionInside::Parallel(dither));
        int rows = 0;
        try {
            for (; rows < dither.Height(); ++rows)
                dither.NextRow();
            FAIL() << "read past the failing band";
        } catch (const EReadError&) {
        }
        EXPECT_EQ(rows, 148) << workers;  // bands of 4 rows: the one holding row 150 starts at 148
    }
}

// The workers' buffers are a few bands, whatever the picture's size.
TEST(Dither, BandsOnThreadsNeedMemoryForAFewBandsNotForThePicture) {
    TScratchDir dir;
    auto header = test::EncodeBmp(test::UniformPicture(20000, 1, clBlack), 24);
    header.resize(54);
    header[22] = 2000 & 0xFF;  // 2000 rows: 120 MB of zeros, sparse on disk
    header[23] = 2000 >> 8;
    test::WriteBytes(dir / "gross.bmp", header);
    fs::resize_file(dir / "gross.bmp", 54 + std::uint64_t{60000} * 2000);
    TStandaloneMemory memory(std::uint64_t{8} << 20);
    TBmpRowReader reader(dir / "gross.bmp", memory.conversion);
    TBlackWhiteDither dither(reader, 1, memory.conversion, kMostDitherWorkers);
    ASSERT_TRUE(TConversionInside::Parallel(dither));
    for (int y = 0; y < dither.Height(); ++y)
        ASSERT_EQ(dither.NextRow()[y % 2500], 0) << y;  // black: no draw is below gray level 0
    EXPECT_LE(memory.conversion.Used(), std::uint64_t{4} << 20);
}

// The address space this process has mapped, from /proc/self/status.
std::uint64_t MappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    std::uint64_t kib = 0;
    while (status >> key)
        if (key == "VmSize:" && status >> kib)
            return kib << 10;
    return 0;
}

// Where no worker thread can be started (here: no address space left for a thread's stack),
// the dither runs on the caller's thread and gives the same rows; nothing aborts. In a child
// process, so that the limit binds nothing else.
TEST(Dither, WhereNoThreadCanStartTheCallerDithersAlone) {
    if (test::BuiltWithAddressSanitizer())
        GTEST_SKIP() << "the address sanitizer reserves more address space than any such limit";
    TScratchDir dir;
    test::WriteBytes(dir / "p.bmp", test::EncodeBmp(test::MakeTestPicture(1100, 1000, 24, 8), 24));
    const auto alone = DitheredRows(dir / "p.bmp", 31, -1, false);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Threads of earlier tests left their stacks mapped for reuse, which would need no
        // room; a default stack larger than theirs makes every new thread map its own.
        pthread_attr_t larger;
        if (::pthread_attr_init(&larger) != 0 ||
            ::pthread_attr_setstacksize(&larger, std::size_t{32} << 20) != 0 ||
            ::pthread_setattr_default_np(&larger) != 0)
            ::_exit(7);
        // Room for the buffers, none for a stack of several MiB.
        const rlimit limit{MappedBytes() + (std::uint64_t{6} << 20),
                           MappedBytes() + (std::uint64_t{6} << 20)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        try {
            TStandaloneMemory memory(std::uint64_t{64} << 20);
            TBmpRowReader reader(dir / "p.bmp", memory.conversion);
            TBlackWhiteDither dither(reader, 31, memory.conversion, kMostDitherWorkers);
            if (TConversionInside::Parallel(dither))
                ::_exit(4);
            ::_exit(DitheredRows(dither) == alone ? 0 : 5);
        } catch (...) {
            ::_exit(6);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Dither, TheSameSeedRepeatsAndTheClockDoesNot) {
    const TBitmap gray = Picture(test::UniformPicture(64, 64, RGBColor(128, 128, 128)));
    const auto bytes = [](const TBitmap& b) {
        return std::vector<std::uint8_t>(b.Bits(), b.Bits() + b.ImageSize());
    };
    EXPECT_EQ(bytes(ReduceToBlackAndWhite(gray, 5)), bytes(ReduceToBlackAndWhite(gray, 5)));
    EXPECT_NE(bytes(ReduceToBlackAndWhite(gray, ClockSeed())),
              bytes(ReduceToBlackAndWhite(gray, ClockSeed())));
}

TEST(Dither, ColourTablePicturesAreDitheredAsTrueColour) {
    // An 8-bit picture whose table lacks pure white still gives white pixels.
    TScratchDir dir;
    test::WriteBytes(dir / "p.bmp",
                     test::EncodeBmp(test::UniformPicture(64, 64, RGBColor(250, 250, 250)), 8));
    const TBitmap indexed = LoadBitmapFromFile(dir / "p.bmp");
    ASSERT_EQ(indexed.BitsPerPixel(), 8);
    EXPECT_GT(WhiteShare(ReduceToBlackAndWhite(indexed, 1)), 0.8);
}

struct THeaderCase {
    int width, height;
    std::size_t fileSize;
    std::uint32_t bytesPerLine;
};

std::ostream& operator<<(std::ostream& out, const THeaderCase& c) {
    return out << c.width << "x" << c.height;
}

class PcxHeader : public ::testing::TestWithParam<THeaderCase> {};

TEST_P(PcxHeader, HoldsEveryFieldAndAWhiteMargin) {
    const THeaderCase& c = GetParam();
    const auto bytes = PcxOf(test::UniformPicture(c.width, c.height, clBlack), 1);
    ASSERT_EQ(bytes.size(), c.fileSize);

    std::vector<std::uint8_t> expected(128, 0);
    expected[0] = 10, expected[1] = 5, expected[2] = 1, expected[3] = 1;
    expected[8] = (c.width - 1) & 0xFF, expected[9] = (c.width - 1) >> 8;
    expected[10] = (c.height - 1) & 0xFF, expected[11] = (c.height - 1) >> 8;
    expected[12] = 96, expected[14] = 96;
    expected[19] = expected[20] = expected[21] = 255;
    expected[65] = 1;
    expected[66] = c.bytesPerLine & 0xFF, expected[67] = c.bytesPerLine >> 8;
    expected[68] = 1;
    EXPECT_EQ(std::vector(bytes.begin(), bytes.begin() + 128), expected);

    // Every data byte is a run of one; the picture is black, all else white.
    const std::size_t rows = (bytes.size() - 128) / (2 * c.bytesPerLine);
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t i = 0; i < c.bytesPerLine; ++i) {
            const std::size_t at = 128 + 2 * (row * c.bytesPerLine + i);
            ASSERT_EQ(bytes[at], 0xC1) << at;
            unsigned expectedByte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const bool inPicture =
                    row < std::size_t(c.height) && i * 8 + bit < std::size_t(c.width);
                expectedByte = (expectedByte << 1) | (inPicture ? 0 : 1);
            }
            ASSERT_EQ(bytes[at + 1], expectedByte) << "row " << row << " byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PcxHeader,
                         ::testing::Values(THeaderCase{1, 1, 256, 4},
                                           THeaderCase{100, 50, 2176, 16},
                                           THeaderCase{32, 16, 256, 4},
                                           THeaderCase{33, 17, 128 + 64 * 32 / 4, 8},
                                           THeaderCase{300, 2, 128 + 320 * 16 / 4, 40},
                                           THeaderCase{2048, 1, 128 + 2048 * 16 / 4, 256}));

// Packed rows whose bytes tell their row and place apart.
class TCountingBits final : public TRowSource {
  public:
    TCountingBits(int width, int height) : width_(width), height_(height) {}
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    TPixelFormat Format() const override { return TPixelFormat::pf1bit; }
    const std::vector<TRGBQuad>& Palette() override { return palette_; }
    const std::uint8_t* NextRow() override {
        row_.resize(RowBytes(width_, TPixelFormat::pf1bit));
        for (std::size_t i = 0; i < row_.size(); ++i)
            row_[i] = Byte(next_, i);
        ++next_;
        return row_.data();
    }
    static std::uint8_t Byte(int y, std::size_t i) {
        return static_cast<std::uint8_t>(31 * y + 7 * static_cast<int>(i % 251) + 1);
    }

  private:
    int width_, height_, next_ = 0;
    std::vector<TRGBQuad> palette_{TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
    std::vector<std::uint8_t> row_;
};

// Every line of the padded raster as the layout has it, however the lines fall into the writes
// of the file: each data byte of a row behind a run-of-one code, white to the line's end, and
// whole white lines below, for lines that fill many writes, a few, or one line each.
TEST(PcxFile, EveryLineHoldsItsRowsBytesThenWhite) {
    for (const auto& [width, height] :
         {std::pair{32, 3000}, std::pair{1000, 1}, std::pair{20000, 47}, std::pair{65536, 5},
          std::pair{65536, 16}, std::pair{4000, 17}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        TScratchDir dir;
        TCountingBits source(width, height);
        TStandaloneMemory memory;
        WritePcx(source, dir / "p.pcx", memory.conversion).Commit();
        const auto bytes = test::ReadBytes(dir / "p.pcx");
        const auto lineBytes = static_cast<std::size_t>(PaddedPcxWidth(width) / 4);
        const auto lines = static_cast<std::size_t>(PaddedPcxHeight(height));
        ASSERT_EQ(bytes.size(), 128 + lineBytes * lines);
        const std::size_t rowBytes = RowBytes(width, TPixelFormat::pf1bit);
        for (std::size_t y = 0; y < lines; ++y)
            for (std::size_t i = 0; i < lineBytes / 2; ++i) {
                const std::size_t at = 128 + lineBytes * y + 2 * i;
                const std::uint8_t data = y < static_cast<std::size_t>(height) && i < rowBytes
                                              ? TCountingBits::Byte(static_cast<int>(y), i)
                                              : 0xFF;
                ASSERT_EQ(bytes[at], 0xC1) << "line " << y << ", byte " << i;
                ASSERT_EQ(bytes[at + 1], data) << "line " << y << ", byte " << i;
            }
    }
}

TEST(PcxFile, AnEmptyBitmapGivesTheHeaderAlone) {
    TScratchDir dir;
    test::WriteBytes(dir / "leer.bmp", {});
    ConvertToPcx(dir / "leer.bmp", dir / "leer.pcx", TSourceType::Bitmaps, 1,
                 reference::TCallMemory())
        .Commit();
    const auto bytes = test::ReadBytes(dir / "leer.pcx");
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(Le16(bytes, 66), 0u);
    EXPECT_EQ(Le16(bytes, 8), 0xFFFFu);
    EXPECT_EQ(Le16(bytes, 10), 0xFFFFu);
}

// The header's 16-bit sides hold at most 65536; a larger picture is refused before any pixel
// is dithered and leaves no file.
TEST(PcxFile, SidesOverTheHeadersLimitAreRefusedBeforeAnyWork) {
    TScratchDir dir;
    test::WriteBytes(dir / "breit.bmp",
                     test::EncodeBmp(test::UniformPicture(65536, 1, clWhite), 24));
    ConvertToPcx(dir / "breit.bmp", dir / "breit.pcx", TSourceType::Bitmaps, 1,
                 reference::TCallMemory())
        .Commit();
    const auto bytes = test::ReadBytes(dir / "breit.pcx");
    EXPECT_EQ(Le16(bytes, 8), 0xFFFFu);
    EXPECT_EQ(bytes.size(), 128u + 65536 * 16 / 4);
    fs::remove(dir / "breit.pcx");

    for (const auto& [width, height] : {std::pair{65537, 1}, std::pair{1, 65537}}) {
        test::WriteBytes(dir / "gross.bmp",
                         test::EncodeBmp(test::UniformPicture(width, height, clBlack), 24));
        try {
            ConvertToPcx(dir / "gross.bmp", dir / "gross.pcx", TSourceType::Bitmaps, 1,
                         reference::TCallMemory())
                .Commit();
            FAIL() << width << "x" << height;
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), "Bitmap ist ungültig");
        }
    }
    EXPECT_EQ(test::FileNames(dir.Path()), (std::vector<std::string>{"breit.bmp", "gross.bmp"}));
}

// The bits of our dither, as W x H booleans, white = true.
std::vector<bool> WhitePixels(const TBitmap& blackWhite) {
    std::vector<bool> white;
    for (int y = 0; y < blackWhite.Height(); ++y)
        for (int x = 0; x < blackWhite.Width(); ++x)
            white.push_back(PixelColor(blackWhite, x, y) == clWhite);
    return white;
}

// Reads a gray raster of W x H bytes through a command and turns it into white flags, checking
// that every pixel is pure black or pure white.
std::vector<bool> ReadByTool(const std::string& command, std::size_t pixels) {
    std::string gray;
    EXPECT_EQ(test::RunCommand(command, &gray), 0) << command;
    EXPECT_EQ(gray.size(), pixels) << command;
    std::vector<bool> white;
    for (const char c : gray) {
        const auto v = static_cast<std::uint8_t>(c);
        EXPECT_TRUE(v == 0 || v == 255) << command << ": " << int(v);
        white.push_back(v == 255);
    }
    return white;
}

// Each reader must see W x H pixels of pure black and white. netpbm reads exactly our bits.
// ImageMagick 6 reads every one-bit PCX with the bit sense turned round (it does so with
// Pillow's own PCX files too), so it must see the exact complement. Pillow 9 ignores the
// header's bytes per line and assumes the shortest even row, so it reads our rows exactly only
// where the two agree (a width of 120) and elsewhere just the first row.
TEST(PcxFile, IndependentReadersSeeOurDither) {
    for (const int width : {77, 120}) {
        SCOPED_TRACE(width);
        TScratchDir dir;
        const int height = 35;
        test::WriteBytes(dir / "bild.bmp",
                         test::EncodeBmp(test::MakeTestPicture(width, height, 24, 8), 24));
        ConvertToPcx(dir / "bild.bmp", dir / "bild.pcx", TSourceType::Bitmaps, 99,
                     reference::TCallMemory())
            .Commit();
        const auto expected =
            WhitePixels(ReduceToBlackAndWhite(LoadBitmapFromFile(dir / "bild.bmp"), 99));
        const std::size_t pixels = std::size_t(width) * height;
        const std::string pcx = Quoted(dir / "bild.pcx");

        const auto netpbm = ReadByTool("pcxtoppm " + pcx +
                                           " 2>/dev/null | ppmtopgm | pamtopnm -plain | "
                                           "tail -n +4 | tr -s ' ' '\\n' | grep -v '^$' | "
                                           "LC_ALL=C awk '{printf \"%c\", $1 ? 255 : 0}'",
                                       pixels);
        EXPECT_EQ(netpbm, expected) << "pcxtoppm";

        auto inverted = ReadByTool("convert " + pcx + " -depth 8 gray:-", pixels);
        inverted.flip();
        EXPECT_EQ(inverted, expected) << "ImageMagick";

        const std::string size = std::to_string(width) + ", " + std::to_string(height);
        const auto pillow =
            ReadByTool(test::PillowPython() +
                           " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                           "assert im.size == (" +
                           size +
                           "), im.size; "
                           "sys.stdout.buffer.write(im.convert('L').tobytes())\" " +
                           pcx,
                       pixels);
        if (width == 120) {
            EXPECT_EQ(pillow, expected) << "Pillow";
        } else {
            EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + width, pillow.begin()))
                << "Pillow";
        }
    }
}

TEST(PcxConversion, ReadsBothSourceTypesAndLeavesNothingOnFailure) {
    TScratchDir dir;
    const fs::path jpegDir = test::CorpusDir() / "jpeg/libjpeg-turbo";
    ConvertToPcx(jpegDir / "testorig.jpg", dir / "farbe.pcx", TSourceType::Jpeg, 1,
                 reference::TCallMemory())
        .Commit();
    ConvertToPcx(jpegDir / "testimggray.jpg", dir / "grau.pcx", TSourceType::Jpeg, 1,
                 reference::TCallMemory())
        .Commit();
    ConvertToPcx(test::CorpusDir() / "bmpsuite/g/pal8.bmp", dir / "pal8.pcx", TSourceType::Bitmaps,
                 1, reference::TCallMemory())
        .Commit();
    for (const char* name : {"farbe.pcx", "grau.pcx"}) {
        const auto bytes = test::ReadBytes(dir / name);
        EXPECT_EQ(Le16(bytes, 8), 226u) << name;
        EXPECT_EQ(Le16(bytes, 10), 148u) << name;
        EXPECT_EQ(bytes.size(), 128u + 256 * 160 / 4) << name;
    }

    try {
        ConvertToPcx(test::CorpusDir() / "bmpsuite/g/pal8.bmp", dir / "a.pcx", TSourceType::Jpeg, 1,
                     reference::TCallMemory())
            .Commit();
        FAIL();
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message(), "JPEG-Fehler #52");
    }
    try {
        ConvertToPcx(jpegDir / "testorig.jpg", dir / "b.pcx", TSourceType::Bitmaps, 1,
                     reference::TCallMemory())
            .Commit();
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Bitmap ist ungültig");
    }
    EXPECT_EQ(test::FileNames(dir.Path()),
              (std::vector<std::string>{"farbe.pcx", "grau.pcx", "pal8.pcx"}));
}

}  // namespace
}  // namespace tessaro::conversion
