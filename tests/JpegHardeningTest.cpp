// Hostile JPEG files and hostile conditions: pictures implausibly large for their file, files of
// many tiny scans, a huge file that is no JPEG, a BMP target beyond what its header can describe,
// and a file system that refuses the target's bytes. Each must fail quickly with its message,
// within little memory, leaving no target behind.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>

#include "Reference.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "conversion/Conversions.h"
#include "platform/graphics/BmpFile.h"
#include "platform/system/Exception.h"

namespace tessaro {
namespace {

using namespace tessaro::reference;

namespace fs = std::filesystem;
using test::EmptyChildKiB;
using test::Quoted;
using test::RunInChild;
using test::TChildOutcome;
using test::TScratchDir;

constexpr const char* kMemoryMessage =
    "Fehler von Win32. Code: 8.\nNicht genügend Speicher verfügbar, um diesen Befehl auszuführen.";

// A JPEG made by cjpeg from a test picture of the given size.
std::vector<std::uint8_t> CjpegFile(const TScratchDir& dir, int width, int height,
                                    const std::string& options) {
    test::WriteBytes(dir / "cjpeg.bmp",
                     test::EncodeBmp(test::MakeTestPicture(width, height, 24, 5), 24));
    EXPECT_EQ(test::RunCommand("cjpeg " + options + " -outfile " + Quoted(dir / "cjpeg.jpg") + " " +
                               Quoted(dir / "cjpeg.bmp")),
              0);
    auto bytes = test::ReadBytes(dir / "cjpeg.jpg");
    fs::remove(dir / "cjpeg.bmp");
    fs::remove(dir / "cjpeg.jpg");
    return bytes;
}

std::size_t FindMarker(const std::vector<std::uint8_t>& bytes, std::uint8_t marker,
                       std::size_t from = 0) {
    for (std::size_t i = from; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == marker)
            return i;
    ADD_FAILURE() << "no marker " << int(marker);
    return bytes.size();
}

// Claims another size in the frame header (SOF0 or SOF2), leaving everything else.
void PatchSize(std::vector<std::uint8_t>& bytes, std::uint8_t frameMarker, unsigned width,
               unsigned height) {
    const std::size_t frame = FindMarker(bytes, frameMarker);
    ASSERT_LT(frame + 9, bytes.size());
    bytes[frame + 5] = static_cast<std::uint8_t>(height >> 8);
    bytes[frame + 6] = static_cast<std::uint8_t>(height);
    bytes[frame + 7] = static_cast<std::uint8_t>(width >> 8);
    bytes[frame + 8] = static_cast<std::uint8_t>(width);
}

// A 1 KB gray JPEG whose frame header claims 65500 x 65500 pixels: 4 GB of decoded pixels from
// a file a million times smaller. It fails at once, in every conversion that decodes JPEG.
TEST(JpegBomb, APatchedSmallFileFailsAtOnceWithTheMemoryMessage) {
    TScratchDir dir;
    std::vector<std::uint8_t> bytes = CjpegFile(dir, 32, 32, "-grayscale -quality 90");
    EXPECT_LT(bytes.size(), 2000u);
    PatchSize(bytes, 0xC0, 65500, 65500);
    test::WriteBytes(dir / "bombe.jpg", bytes);
    fs::create_directory(dir / "ziel");

    const std::function<void()> conversions[] = {
        [&] {
            conversion::ConvertToBmp(dir / "bombe.jpg", dir / "ziel/bombe.bmp",
                                     reference::TCallMemory())
                .Commit();
        },
        [&] {
            conversion::ConvertToPcx(dir / "bombe.jpg", dir / "ziel/bombe.pcx",
                                     conversion::TSourceType::Jpeg, 1, reference::TCallMemory())
                .Commit();
        },
    };
    for (const auto& convert : conversions) {
        const TChildOutcome outcome = RunInChild(convert);
        EXPECT_EQ(outcome.message, kMemoryMessage);
        EXPECT_LT(outcome.cpuSeconds, 1.0);
        EXPECT_LT(outcome.peakKiB, EmptyChildKiB() + 64 * 1024);
    }
    EXPECT_EQ(test::FileNames(dir / "ziel"), std::vector<std::string>{});
}

// A gray progressive file: its DC scan, then its AC scan repeated until the file has `scans`
// scans. Repeating a scan is bogus progression, which the codec only warns about.
std::vector<std::uint8_t> FileOfScans(const std::vector<std::uint8_t>& twoScans, int scans) {
    const std::size_t firstScan = FindMarker(twoScans, 0xDA);
    const std::size_t secondScan = FindMarker(twoScans, 0xDA, firstScan + 2);
    const std::size_t end = FindMarker(twoScans, 0xD9, secondScan);
    std::vector<std::uint8_t> bytes(twoScans.begin(), twoScans.begin() + secondScan);
    for (int i = 1; i < scans; ++i)
        bytes.insert(bytes.end(), twoScans.begin() + secondScan, twoScans.begin() + end);
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
    return bytes;
}

// libjpeg-turbo's own tools stop at 500 scans (their -maxscans); so does the program, with the
// codec's "image too big" error: the file asks for more work than any picture needs.
TEST(JpegScans, MoreThanFiveHundredScansFailQuicklyWithCodecNumber40) {
    TScratchDir dir;
    {
        std::ofstream script(dir / "scans.txt");
        script << "0: 0 0 0 0;\n0: 1 63 0 0;\n";
    }
    const std::vector<std::uint8_t> twoScans =
        CjpegFile(dir, 64, 48, "-grayscale -scans " + Quoted(dir / "scans.txt"));
    fs::create_directory(dir / "ziel");

    struct TCase {
        int scans;
        const char* message;
    };
    for (const TCase& c :
         {TCase{500, ""}, TCase{501, "JPEG-Fehler #40"}, TCase{20000, "JPEG-Fehler #40"}}) {
        SCOPED_TRACE(c.scans);
        test::WriteBytes(dir / "scans.jpg", FileOfScans(twoScans, c.scans));
        const TChildOutcome outcome = RunInChild([&] {
            conversion::ConvertToBmp(dir / "scans.jpg", dir / "ziel/scans.bmp",
                                     reference::TCallMemory())
                .Commit();
        });
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_LT(outcome.cpuSeconds, 2.0);
        EXPECT_EQ(fs::exists(dir / "ziel/scans.bmp"), c.message[0] == '\0');
        fs::remove(dir / "ziel/scans.bmp");
    }
}

// A 4 GiB sparse file named x.jpg holds no JPEG: it fails with the missing start-of-image
// marker after its first block, never read whole.
TEST(JpegSource, AHugeFileThatIsNoJpegFailsAfterItsFirstBlock) {
    TScratchDir dir;
    {
        std::ofstream file(dir / "x.jpg");
        file << "BM";
    }
    fs::resize_file(dir / "x.jpg", std::uint64_t{4} << 30);
    const TChildOutcome outcome = RunInChild([&] {
        conversion::ConvertToBmp(dir / "x.jpg", dir / "x.bmp", reference::TCallMemory()).Commit();
    });
    EXPECT_EQ(outcome.message, "JPEG-Fehler #52");
    EXPECT_LT(outcome.cpuSeconds, 1.0);
    EXPECT_LT(outcome.peakKiB, EmptyChildKiB() + 64 * 1024);
    EXPECT_FALSE(fs::exists(dir / "x.bmp"));
}

// A source that claims a size and stops the writer at its first row.
class TClaimedSize final : public TRowSource {
  public:
    struct TFirstRowAsked {};
    TClaimedSize(int width, int height, TPixelFormat format)
        : width_(width), height_(height), format_(format) {}
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    TPixelFormat Format() const override { return format_; }
    const std::vector<TRGBQuad>& Palette() override { return palette_; }
    const std::uint8_t* NextRow() override { throw TFirstRowAsked(); }

  private:
    int width_, height_;
    TPixelFormat format_;
    std::vector<TRGBQuad> palette_;
};

// The BMP header keeps the file's and the pixels' sizes in 32 bits, so a file of 4 GiB or more
// cannot be written; the writer refuses it before the first byte.
TEST(BmpWriter, RefusesFilesOfFourGibibytesOrMore) {
    struct TCase {
        int width, height;
        TPixelFormat format;
        bool fits;
    };
    // 24 bits: a stride of 131072 bytes; 8 bits: 1078 bytes before the pixels.
    for (const TCase& c : {TCase{43690, 32767, TPixelFormat::pf24bit, true},
                           TCase{43690, 32768, TPixelFormat::pf24bit, false},
                           TCase{65536, 65535, TPixelFormat::pf8bit, true},
                           TCase{65536, 65536, TPixelFormat::pf8bit, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // A picture that fits gets as far as its first row, which this source never gives.
        TClaimedSize source(c.width, c.height, c.format);
        TScratchDir dir;
        reference::TStandaloneMemory memory;
        if (c.fits)
            EXPECT_THROW(static_cast<void>(WriteBmp(source, dir / "x.bmp", memory.conversion)),
                         TClaimedSize::TFirstRowAsked);
        else
            EXPECT_THROW(static_cast<void>(WriteBmp(source, dir / "x.bmp", memory.conversion)),
                         EInvalidGraphic);
        EXPECT_EQ(test::FileNames(dir.Path()), std::vector<std::string>{});
    }
}

// A conversion's limits are its target's, whatever its source: a JPEG of 65500 x 30000 pixels
// (padded to a plausible size) is as welcome to PCX as a BMP of that size, though its bitmap
// would not fit in memory. Its frame names a quantisation table the file lacks, so decoding ends
// with the codec's error as it starts: the error the same file of 16 x 16 pixels gets, not the
// memory message.
TEST(JpegToPcx, ALargePictureMeetsThePcxLimitsOnly) {
    TScratchDir dir;
    std::vector<std::uint8_t> bytes = CjpegFile(dir, 16, 16, "-quality 90");
    const std::size_t frame = FindMarker(bytes, 0xC0);
    ASSERT_LT(frame + 10 + 3 * std::size_t{bytes[frame + 9]}, bytes.size());
    for (std::size_t c = 0; c < bytes[frame + 9]; ++c)
        bytes[frame + 10 + 3 * c + 2] = 3;
    test::WriteBytes(dir / "klein.jpg", bytes);
    PatchSize(bytes, 0xC0, 65500, 30000);
    bytes.resize(std::size_t{65500} * 30000 * 3 / 1024 + 1);
    test::WriteBytes(dir / "gross.jpg", bytes);
    fs::create_directory(dir / "ziel");
    const auto toPcx = [&](const char* name) {
        return RunInChild([&] {
            conversion::ConvertToPcx(dir / name, dir / "ziel/x.pcx", conversion::TSourceType::Jpeg,
                                     1, reference::TCallMemory())
                .Commit();
        });
    };
    const TChildOutcome small = toPcx("klein.jpg");
    ASSERT_EQ(small.message.rfind("JPEG-Fehler #", 0), 0u) << small.message;
    EXPECT_EQ(toPcx("gross.jpg").message, small.message);
    EXPECT_EQ(test::FileNames(dir / "ziel"), std::vector<std::string>{});
}

// A colour JPEG of 43690 x 32768 pixels would make a BMP of just over 4 GiB. It fails with
// "Bitmap ist ungültig" before any pixel is decoded, and no target remains. (The file is padded
// behind its end so that its size makes the picture plausible.)
TEST(JpegToBmp, ATargetOfFourGibibytesFailsBeforeTheFirstPixel) {
    TScratchDir dir;
    std::vector<std::uint8_t> bytes = CjpegFile(dir, 16, 16, "-quality 90");
    PatchSize(bytes, 0xC0, 43690, 32768);
    bytes.resize(std::size_t{43690} * 32768 * 3 / 1024 + 1);
    test::WriteBytes(dir / "gross.jpg", bytes);
    fs::create_directory(dir / "ziel");
    const TChildOutcome outcome = RunInChild([&] {
        conversion::ConvertToBmp(dir / "gross.jpg", dir / "ziel/gross.bmp",
                                 reference::TCallMemory())
            .Commit();
    });
    EXPECT_EQ(outcome.message, "Bitmap ist ungültig");
    EXPECT_LT(outcome.cpuSeconds, 1.0);
    EXPECT_EQ(test::FileNames(dir / "ziel"), std::vector<std::string>{});
}

// Under a file-size limit the target's writes fail. The encoder's output reaches the file from
// inside the codec, the decoder's rows from outside it; both end with the write message, and
// no target remains.
TEST(JpegTargets, AFailedWriteEndsWithTheWriteMessage) {
    TScratchDir dir;
    test::WriteBytes(dir / "bild.bmp", test::EncodeBmp(test::MakeTestPicture(400, 300, 24, 8), 24));
    test::WriteBytes(dir / "bild.jpg", CjpegFile(dir, 400, 300, "-quality 90"));
    fs::create_directory(dir / "ziel");
    const std::function<void()> conversions[] = {
        [&] {
            conversion::ConvertToJpeg(dir / "bild.bmp", dir / "ziel/bild.jpg",
                                      reference::TCallMemory())
                .Commit();
        },
        [&] {
            conversion::ConvertToBmp(dir / "bild.jpg", dir / "ziel/bild.bmp",
                                     reference::TCallMemory())
                .Commit();
        },
    };
    for (const auto& convert : conversions) {
        const TChildOutcome outcome = RunInChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {16 * 1024, 16 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            convert();
        });
        EXPECT_EQ(outcome.message, "Stream-Write-Fehler");
    }
    EXPECT_EQ(test::FileNames(dir / "ziel"), std::vector<std::string>{});
}

// A 64-megapixel BMP goes to JPEG and back with little more memory than the program itself
// takes: the bitmap is read a strip at a time, the encoder writes through a fixed buffer, the
// JPEG is read in blocks and the decoded rows go to the target a band at a time.
TEST(JpegAndBmp, A64MegapixelPictureGoesThereAndBackInConstantMemory) {
    TScratchDir dir;
    fs::create_directories(dir / "hin");
    fs::create_directories(dir / "zurueck");
    ASSERT_EQ(test::RunCommand("ppmmake rgb:40/80/c0 8000 8000 | ppmtobmp -bpp 24 > " +
                               Quoted(dir / "gross.bmp") + " 2>/dev/null"),
              0);
    const TChildOutcome there = RunInChild([&] {
        conversion::ConvertToJpeg(dir / "gross.bmp", dir / "hin/gross.jpg",
                                  reference::TCallMemory())
            .Commit();
    });
    EXPECT_EQ(there.message, "");
    EXPECT_LT(there.peakKiB, EmptyChildKiB() + 16 * 1024);

    const TChildOutcome back = RunInChild([&] {
        conversion::ConvertToBmp(dir / "hin/gross.jpg", dir / "zurueck/gross.bmp",
                                 reference::TCallMemory())
            .Commit();
    });
    EXPECT_EQ(back.message, "");
    EXPECT_EQ(fs::file_size(dir / "zurueck/gross.bmp"), 54u + 24000u * 8000u);
    EXPECT_LT(back.peakKiB, EmptyChildKiB() + 16 * 1024);
}

}  // namespace
}  // namespace tessaro
