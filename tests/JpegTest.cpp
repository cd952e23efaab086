// The JPEG picture against the reference tools: our JPEG files are byte-identical to
// `cjpeg -quality 90` of the same pixels, our BMP files from JPEG carry the pixel rows of
// `djpeg -bmp` (or `djpeg -colors 236 -bmp` for gray), and every file of the JPEG corpus
// converts or fails with its codec number.

#include <gtest/gtest.h>

#include <map>

#include "Reference.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "conversion/Conversions.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegFile.h"
#include "platform/system/Exception.h"

namespace tessaro {
namespace {

using namespace tessaro::reference;

namespace fs = std::filesystem;
using test::Quoted;
using test::TScratchDir;

void RunTool(const std::string& command) {
    ASSERT_EQ(test::RunCommand(command), 0) << command;
}

struct TEncodeCase {
    int width, height, bits;
    bool topDown;
};

std::ostream& operator<<(std::ostream& out, const TEncodeCase& c) {
    return out << c.width << "x" << c.height << "@" << c.bits << (c.topDown ? "td" : "");
}

class JpegEncoding : public ::testing::TestWithParam<TEncodeCase> {};

TEST_P(JpegEncoding, IsByteIdenticalToCjpegOfTheSamePixels) {
    const TEncodeCase& c = GetParam();
    TScratchDir dir;
    const auto picture = test::MakeTestPicture(c.width, c.height, c.bits, c.width * 31 + c.bits);
    test::WriteBytes(dir / "quelle.bmp", test::EncodeBmp(picture, c.bits, c.topDown));
    test::WriteBytes(dir / "referenz.bmp", test::EncodeBmp(picture, 24));

    conversion::ConvertToJpeg(dir / "quelle.bmp", dir / "quelle.jpg", reference::TCallMemory())
        .Commit();
    RunTool("cjpeg -quality 90 -outfile " + Quoted(dir / "referenz.jpg") + " " +
            Quoted(dir / "referenz.bmp"));
    const auto ours = test::ReadBytes(dir / "quelle.jpg");
    EXPECT_EQ(ours, test::ReadBytes(dir / "referenz.jpg"));
    // SOI, then the 16-byte JFIF 1.01 segment.
    const std::vector<std::uint8_t> jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J',
                                            'F',  'I',  'F',  0,    1, 1};
    ASSERT_GE(ours.size(), jfif.size());
    EXPECT_TRUE(std::equal(jfif.begin(), jfif.end(), ours.begin()));
}

// Each case stands for a fault of its own. Every depth is read once at a width whose rows need
// padding (and for 1 and 4 bits a width that ends inside a byte); the sizes cover a single
// pixel, one MCU edge crossed by a pixel (17 x 16), partial MCUs in both directions (33 x 47),
// a wide flat picture (250 x 9) and both row orders.
const TEncodeCase kEncodeCases[] = {
    {1, 1, 24, false},   {2, 1, 24, false},   {7, 3, 24, false},  {17, 16, 24, false},
    {250, 9, 24, false}, {33, 47, 1, false},  {7, 3, 4, false},   {17, 16, 8, false},
    {33, 47, 16, false}, {250, 9, 32, false}, {33, 47, 24, true}, {33, 47, 8, true},
};

INSTANTIATE_TEST_SUITE_P(Pictures, JpegEncoding, ::testing::ValuesIn(kEncodeCases));

TEST(JpegEncoding, TopDownAndBottomUpGiveTheSameFileAndEmptyGivesAnEmptyFile) {
    TScratchDir dir;
    const auto picture = test::MakeTestPicture(40, 30, 24, 9);
    test::WriteBytes(dir / "a.bmp", test::EncodeBmp(picture, 24, false));
    test::WriteBytes(dir / "b.bmp", test::EncodeBmp(picture, 24, true));
    conversion::ConvertToJpeg(dir / "a.bmp", dir / "a.jpg", reference::TCallMemory()).Commit();
    conversion::ConvertToJpeg(dir / "b.bmp", dir / "b.jpg", reference::TCallMemory()).Commit();
    EXPECT_EQ(test::ReadBytes(dir / "a.jpg"), test::ReadBytes(dir / "b.jpg"));

    test::WriteBytes(dir / "leer.bmp", {});
    conversion::ConvertToJpeg(dir / "leer.bmp", dir / "leer.jpg", reference::TCallMemory())
        .Commit();
    EXPECT_EQ(fs::file_size(dir / "leer.jpg"), 0u);
}

struct TDecodeCase {
    const char* name;
    const char* cjpegOptions;
    int width, height;
};

std::ostream& operator<<(std::ostream& out, const TDecodeCase& c) {
    return out << c.name;
}

class JpegDecoding : public ::testing::TestWithParam<TDecodeCase> {};

// Pixel data of a BMP file, from its offset field on, and its colour table.
std::vector<std::uint8_t> PixelData(const std::vector<std::uint8_t>& bmp) {
    const std::uint32_t offset = bmp[10] | (bmp[11] << 8) | (bmp[12] << 16);
    return {bmp.begin() + offset, bmp.end()};
}

TEST_P(JpegDecoding, GivesThePixelRowsOfDjpeg) {
    const TDecodeCase& c = GetParam();
    TScratchDir dir;
    const auto picture = test::MakeTestPicture(c.width, c.height, 24, c.width + c.height);
    test::WriteBytes(dir / "quelle.bmp", test::EncodeBmp(picture, 24));
    RunTool(std::string("cjpeg ") + c.cjpegOptions + " -outfile " + Quoted(dir / "bild.jpg") + " " +
            Quoted(dir / "quelle.bmp"));
    const bool gray = std::string(c.cjpegOptions).find("-grayscale") != std::string::npos;
    RunTool(std::string("djpeg ") + (gray ? "-colors 236 " : "") + "-bmp -outfile " +
            Quoted(dir / "referenz.bmp") + " " + Quoted(dir / "bild.jpg"));

    conversion::ConvertToBmp(dir / "bild.jpg", dir / "bild.bmp", reference::TCallMemory()).Commit();
    const auto ours = test::ReadBytes(dir / "bild.bmp");
    const auto reference = test::ReadBytes(dir / "referenz.bmp");
    ASSERT_EQ(ours[28], gray ? 8 : 24);
    EXPECT_EQ(ours[10] | (ours[11] << 8), gray ? 1078 : 54);
    // For gray files this compares the colour table too: both lie before the pixel rows.
    if (gray) {
        EXPECT_EQ(std::vector(ours.begin() + 54, ours.begin() + 54 + 236 * 4),
                  std::vector(reference.begin() + 54, reference.begin() + 54 + 236 * 4));
    }
    EXPECT_EQ(PixelData(ours), PixelData(reference));
}

const TDecodeCase kDecodeCases[] = {
    {"baseline", "-quality 90", 33, 17},
    {"one-pixel", "-quality 75", 1, 1},
    {"two-by-one", "-quality 75", 2, 1},
    {"progressive", "-progressive", 61, 40},
    {"restart-markers", "-restart 1", 70, 35},
    {"sampling-1x1", "-sample 1x1", 31, 9},
    {"sampling-2x1", "-sample 2x1", 45, 21},
    {"optimised-tables", "-optimize", 50, 50},
    {"gray", "-grayscale", 37, 29},
    {"gray-progressive", "-grayscale -progressive", 16, 16},
    // Larger than one band of the writer, the last band shorter than the others: the rows go
    // through the scratch file that turns their order round.
    {"several-bands", "-quality 90", 1000, 1000},
    {"gray-several-bands", "-grayscale", 2000, 1200},
};

INSTANTIATE_TEST_SUITE_P(Files, JpegDecoding, ::testing::ValuesIn(kDecodeCases));

TEST(JpegDecoding, EightBitScreensReduceColourFilesLikeDjpegColors236) {
    TScratchDir dir;
    test::WriteBytes(dir / "quelle.bmp", test::EncodeBmp(test::MakeTestPicture(48, 40, 24, 4), 24));
    RunTool("cjpeg -outfile " + Quoted(dir / "bild.jpg") + " " + Quoted(dir / "quelle.bmp"));
    RunTool("djpeg -colors 236 -bmp -outfile " + Quoted(dir / "referenz.bmp") + " " +
            Quoted(dir / "bild.jpg"));

    // The conversion streams the codec's final pass straight into the file.
    conversion::ConvertToBmp(dir / "bild.jpg", dir / "gestreamt.bmp", reference::TCallMemory(),
                             TJPEGPixelFormat::jf8Bit)
        .Commit();
    SaveBitmapToFile(DecodeJpeg(dir / "bild.jpg", TJPEGPixelFormat::jf8Bit), dir / "bild.bmp");
    const auto reference = test::ReadBytes(dir / "referenz.bmp");
    for (const char* name : {"bild.bmp", "gestreamt.bmp"}) {
        SCOPED_TRACE(name);
        const auto ours = test::ReadBytes(dir / name);
        EXPECT_EQ(ours[28], 8);
        EXPECT_EQ(PixelData(ours), PixelData(reference));
    }
}

TEST(JpegRowReader, ReadsTheHeaderAndTheRowsFormat) {
    const fs::path dir = test::CorpusDir() / "jpeg/libjpeg-turbo";
    TStandaloneMemory memory;
    TJpegRowReader progressive(dir / "testimgp.jpg", memory.conversion);
    EXPECT_EQ(progressive.Width(), 227);
    EXPECT_EQ(progressive.Height(), 149);
    EXPECT_EQ(progressive.Format(), TPixelFormat::pf24bit);
    EXPECT_EQ(
        TJpegRowReader(dir / "testimgp.jpg", memory.conversion, TJPEGPixelFormat::jf8Bit).Format(),
        TPixelFormat::pf8bit);

    TJpegRowReader gray(dir / "testimggray.jpg", memory.conversion);
    EXPECT_EQ(gray.Format(), TPixelFormat::pf8bit);

    // Gray files decode to 236 levels, level j being (j * 255 + 117) / 235.
    const std::vector<TRGBQuad>& palette = gray.Palette();
    ASSERT_EQ(palette.size(), 236u);
    for (int j = 0; j < 236; ++j)
        EXPECT_EQ(palette[j].rgbRed, (j * 255 + 117) / 235) << j;
}

// The fuzz targets' bytes go through a temporary file and decode as the file does, also where a
// file ends early and the end marker is supplied.
TEST(JpegRowReader, BytesOfTheFuzzTargetsDecodeAsTheFileDoes) {
    for (const char* name : {"libjpeg-turbo/testimgp.jpg", "pillow/truncated_jpeg.jpg",
                             "zigimg/tuba_restart_prog.jpg", "libjpeg-turbo/testimggray.jpg"}) {
        SCOPED_TRACE(name);
        const fs::path path = test::CorpusDir() / "jpeg" / name;
        const TBitmap fromFile = DecodeJpeg(path);
        const TBitmap fromBytes = DecodeJpegBytes(test::ReadBytes(path));
        const TBitmap* a = &fromFile;
        const TBitmap* b = &fromBytes;
        ASSERT_EQ(a->ImageSize(), b->ImageSize());
        EXPECT_TRUE(std::equal(a->Bits(), a->Bits() + a->ImageSize(), b->Bits()));
        EXPECT_EQ(a->Palette(), b->Palette());
    }
}

// The corpus cases whose codec number is fixed; every other file converts or fails with some
// "JPEG-Fehler #n".
const std::map<std::string, int> kExpectedNumbers = {
    {"jpeg-decoder/crashtest/empty.jpg", 41},
    {"jpeg-decoder/reftest/mozilla/jpg-size-6x6.jpg", 52},
    {"libjpeg-turbo/testimgari.jpg", 1},
    {"libjpeg-turbo/testorig12.jpg", 13},
    {"libjpeg-turbo/monkey12.jpg", 13},
    {"libjpeg-turbo/test_optimize_12b.jpg", 13},
    {"jpeg-decoder/reftest/lossless/jpeg_lossless_sel1.jpg", 59},
    {"jpeg-decoder/crashtest/invalid-prediction-shift.jpg", 59},
};

const char* const kMustConvert[] = {
    "pillow/truncated_jpeg.jpg",    "pillow/hopper.jpg",
    "pillow/pil_sample_cmyk.jpg",   "jpeg-decoder/reftest/mozilla/jpg-cmyk-1.jpg",
    "zigimg/tuba_restart_prog.jpg", "pillow/jfif_unit_cm.jpg",
};

TEST(JpegCorpus, EveryFileConvertsOrFailsWithItsCodecNumber) {
    TScratchDir dir;
    const fs::path root = test::CorpusDir() / "jpeg";
    int files = 0;
    std::map<std::string, std::string> outcomes;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".jpg")
            continue;
        const std::string name = fs::relative(entry.path(), root).string();
        ++files;
        const fs::path target = dir / "ziel.bmp";
        try {
            conversion::ConvertToBmp(entry.path(), target, reference::TCallMemory()).Commit();
            outcomes[name] = "ok";
            EXPECT_TRUE(fs::exists(target)) << name;
        } catch (const EJPEG& e) {
            outcomes[name] = e.Message();
            EXPECT_EQ(e.Message(), "JPEG-Fehler #" + std::to_string(e.Number())) << name;
        } catch (const Exception& e) {
            ADD_FAILURE() << name << ": " << e.Message();
        }
        fs::remove(target);
    }
    EXPECT_GT(files, 70);
    for (const auto& [name, number] : kExpectedNumbers)
        EXPECT_EQ(outcomes[name], "JPEG-Fehler #" + std::to_string(number)) << name;
    for (const char* name : kMustConvert)
        EXPECT_EQ(outcomes[name], "ok") << name;
    EXPECT_EQ(test::FileNames(dir.Path()), std::vector<std::string>{})
        << "a failed file left a target";
}

// A progressive picture without subsampling keeps 6 bytes of coefficients per pixel, twice what
// its bitmap takes. One whose bitmap fits the memory limit but whose coefficients do not shows
// that the codec is held to the limit too: it fails at once instead of taking the memory. The
// file is padded behind its end marker to a size that makes its picture plausible.
TEST(JpegCorpus, APictureBeyondTheMemoryLimitFailsAtOnce) {
    const std::uint64_t width = 30000;
    const auto height = static_cast<unsigned>(
        std::min<std::uint64_t>(65500, DefaultMemoryLimit() * 3 / 4 / (3 * width)));
    std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    bytes.insert(bytes.end(), 64, 1);
    const auto high = static_cast<std::uint8_t>(height >> 8),
               low = static_cast<std::uint8_t>(height & 0xFF);
    const std::vector<std::uint8_t> frameAndScan = {0xFF, 0xC2, 0, 17,   8,    high, low,  0x75,
                                                    0x30, 3,    1, 0x11, 0,    2,    0x11, 0,
                                                    3,    0x11, 0,  // SOF2
                                                    0xFF, 0xC4, 0, 20,   0,    0,    1,    0,
                                                    0,    0,    0, 0,    0,    0,    0,    0,
                                                    0,    0,    0, 0,    0,    0,  // DHT
                                                    0xFF, 0xDA, 0, 12,   3,    1,    0,    2,
                                                    0,    3,    0, 0,    0,    0,  // SOS
                                                    0,    0,    0, 0,    0xFF, 0xD9};
    bytes.insert(bytes.end(), frameAndScan.begin(), frameAndScan.end());
    bytes.resize(3 * width * height / 1024 + 1);
    TScratchDir dir;
    test::WriteBytes(dir / "gross.jpg", bytes);
    try {
        // The coefficients are counted with the header, before the codec takes them.
        TStandaloneMemory memory;
        TJpegRowReader jpeg(dir / "gross.jpg", memory.conversion);
        FAIL() << jpeg.Width() << " x " << jpeg.Height() << " opened";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.Code(), kErrorNotEnoughMemory);
    }
}

// Four-component files come out as ImageMagick sees them, within rounding.
TEST(JpegCorpus, CmykFilesAgreeWithImageMagick) {
    for (const char* name :
         {"pillow/pil_sample_cmyk.jpg", "jpeg-decoder/reftest/mozilla/jpg-cmyk-1.jpg",
          "jpeg-decoder/reftest/mozilla/jpg-cmyk-2.jpg"}) {
        SCOPED_TRACE(name);
        const fs::path path = test::CorpusDir() / "jpeg" / name;
        const TBitmap decoded = DecodeJpeg(path);
        const TBitmap* bitmap = &decoded;
        std::string rgb;
        ASSERT_EQ(
            test::RunCommand("convert " + Quoted(path) + " -colorspace sRGB -depth 8 rgb:-", &rgb),
            0);
        ASSERT_EQ(rgb.size(), 3u * bitmap->Width() * bitmap->Height());
        double totalDifference = 0;
        for (int y = 0; y < bitmap->Height(); ++y) {
            for (int x = 0; x < bitmap->Width(); ++x) {
                const TColor ours = PixelColor(*bitmap, x, y);
                const std::size_t at = 3 * (static_cast<std::size_t>(y) * bitmap->Width() + x);
                totalDifference +=
                    std::abs(int(RedOf(ours)) - static_cast<std::uint8_t>(rgb[at])) +
                    std::abs(int(GreenOf(ours)) - static_cast<std::uint8_t>(rgb[at + 1])) +
                    std::abs(int(BlueOf(ours)) - static_cast<std::uint8_t>(rgb[at + 2]));
            }
        }
        EXPECT_LT(totalDifference / rgb.size(), 1.5);
    }
}

}  // namespace
}  // namespace tessaro
