// The bitmap and its canvas, the BMP writer checked by an independent reader, and the BMP
// reader on small hostile files made for the purpose.

#include <gtest/gtest.h>

#include <cstring>

#include "Reference.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "platform/graphics/BmpFile.h"
#include "platform/system/Exception.h"

namespace tessaro {
namespace {

using namespace tessaro::reference;

namespace fs = std::filesystem;
using test::TScratchDir;

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint32_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}

TBitmap LoadBytes(const std::vector<std::uint8_t>& bytes) {
    TScratchDir dir;
    test::WriteBytes(dir / "x.bmp", bytes);
    return LoadBitmapFromFile(dir / "x.bmp");
}

void ExpectPixels(const TBitmap& bitmap, const test::TTestPicture& picture) {
    ASSERT_EQ(bitmap.Width(), picture.width);
    ASSERT_EQ(bitmap.Height(), picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            ASSERT_EQ(PixelColor(bitmap, x, y), picture.At(x, y)) << x << "," << y;
}

TEST(Bitmap, StridesPadRowsToFourBytesForEveryFormat) {
    const std::tuple<int, TPixelFormat, std::size_t> cases[] = {
        {1, TPixelFormat::pf1bit, 4},   {33, TPixelFormat::pf1bit, 8},
        {9, TPixelFormat::pf4bit, 8},   {5, TPixelFormat::pf8bit, 8},
        {3, TPixelFormat::pf16bit, 8},  {1, TPixelFormat::pf24bit, 4},
        {5, TPixelFormat::pf24bit, 16}, {3, TPixelFormat::pf32bit, 12},
    };
    for (const auto& [width, format, stride] : cases) {
        const TBitmap bitmap(width, 2, format);
        EXPECT_EQ(bitmap.Stride(), stride) << width << " x " << static_cast<int>(format);
        EXPECT_EQ(bitmap.ImageSize(), 2 * stride);
    }
}

TEST(Bitmap, RefusesPixelMemoryBeyondTheLimitBeforeAllocating) {
    try {
        TBitmap huge(3000000, 2000000, TPixelFormat::pf24bit);
        FAIL();
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.Code(), 8);
    }
    EXPECT_THROW(TBitmap(-1, 5, TPixelFormat::pf8bit), EInvalidGraphic);
}

// The reader keeps each file's format; its 24-bit copy has the same colours.
TEST(BmpReader, ReadsEveryUncompressedDepthBothRowOrders) {
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (topDown ? " top-down" : " bottom-up"));
            const auto picture = test::MakeTestPicture(13, 5, bits, bits);
            const TBitmap bitmap = LoadBytes(test::EncodeBmp(picture, bits, topDown));
            EXPECT_EQ(bitmap.BitsPerPixel(), bits);
            ExpectPixels(bitmap, picture);
            ExpectPixels(ConvertedTo24Bit(bitmap), picture);
        }
    }
}

TEST(BmpReader, TruncatedFilesFailInHeadersAndTablesButLoadShortPixels) {
    const auto picture = test::MakeTestPicture(8, 8, 8, 3);
    const auto whole = test::EncodeBmp(picture, 8);
    const auto cut = [&](std::size_t size) {
        return std::vector<std::uint8_t>(whole.begin(), whole.begin() + size);
    };
    for (std::size_t size : {1, 2, 13, 14, 20, 53, 54 + 4 * 100}) {
        EXPECT_THROW(LoadBytes(cut(size)), EReadError) << size << " bytes";
    }
    // Cut inside the pixel rows: what is there is read, the rest stays at index 0.
    const TBitmap partial = LoadBytes(cut(whole.size() - 8 * 3));
    EXPECT_EQ(PixelColor(partial, 0, 7), picture.At(0, 7));
    EXPECT_EQ(partial.ScanLine(0)[0], 0);

    const auto masked = test::EncodeBmp(test::MakeTestPicture(4, 4, 32, 1), 32);
    EXPECT_THROW(LoadBytes({masked.begin(), masked.begin() + 60}), EReadError);  // inside the masks
    EXPECT_TRUE(LoadBytes({}).Empty());
}

TEST(BmpReader, RefusesWhatIsNoBitmap) {
    auto bytes = test::EncodeBmp(test::MakeTestPicture(4, 4, 24, 1), 24);
    auto noMagic = bytes;
    noMagic[0] = 'X';
    auto twoPlanes = bytes;
    twoPlanes[26] = 2;
    auto zeroWidth = bytes;
    // The width field, each index checked: nothing assumes the copy's length.
    for (std::size_t at = 18; at < 22; ++at)
        zeroWidth.at(at) = 0;
    auto oddDepth = bytes;
    oddDepth[28] = 7;
    for (const auto& bad : {noMagic, twoPlanes, zeroWidth, oddDepth})
        EXPECT_THROW(LoadBytes(bad), EInvalidGraphic);
}

// A hand-made RLE8 file whose runs, deltas and absolute runs reach past every edge. Each
// command uses its own colour, so a run that wrapped into the next row instead of being clipped,
// or a delta that moved on a row, shows in the pixels. ImageMagick lets the long run wrap into
// the rows above and Pillow lets the far delta do so, so neither can serve as the reference
// here; the BMP Suite's cut and transparent RLE files check the in-picture commands against
// their renderings.
TEST(BmpReader, RleThatLeavesThePictureIsClipped) {
    auto bytes = test::EncodeBmp(test::UniformPicture(4, 3, clBlack), 8);
    bytes.resize(14 + 40 + 1024);
    bytes[30] = 1;  // RLE8
    // Colour table entries 1 to 9: distinct colours, none of them black.
    const auto tableColor = [](int index) {
        return RGBColor(static_cast<std::uint8_t>(25 * index),
                        static_cast<std::uint8_t>(250 - 20 * index),
                        static_cast<std::uint8_t>(10 * index));
    };
    for (int index = 1; index <= 9; ++index) {
        const TColor color = tableColor(index);
        const std::size_t at = 54 + 4 * static_cast<std::size_t>(index);
        bytes[at] = static_cast<std::uint8_t>(BlueOf(color));
        bytes[at + 1] = static_cast<std::uint8_t>(GreenOf(color));
        bytes[at + 2] = static_cast<std::uint8_t>(RedOf(color));
    }
    const std::vector<std::uint8_t> rle = {
        2,   1,                        // bottom row: two pixels of colour 1
        200, 2,                        // a run far past the row's end
        0,   0,                        // end of line
        0,   2, 250, 0,                // a delta far to the right
        1,   3,                        // a pixel beyond the right edge
        0,   0,                        // end of line: the middle row stays unset
        0,   5, 5,   6,   7, 8, 9, 0,  // an absolute run wider than the top row
        0,   2, 0,   100,              // a delta far above the top
        9,   1,                        // nothing left to set
        0,   3, 1,                     // an absolute run cut off by the end of the data
    };
    bytes.insert(bytes.end(), rle.begin(), rle.end());
    std::memset(&bytes[34], 0, 4);  // image size 0: the rest of the file
    const TBitmap bitmap = LoadBytes(bytes);
    EXPECT_EQ(bitmap.BitsPerPixel(), 32);

    // Table indices row by row from the top; 0 is a pixel the data never sets, which is black.
    const int expected[3][4] = {{5, 6, 7, 8}, {0, 0, 0, 0}, {1, 1, 2, 2}};
    const TBitmap copy = ConvertedTo24Bit(bitmap);
    ASSERT_EQ(copy.Width(), 4);
    ASSERT_EQ(copy.Height(), 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int index = expected[y][x];
            EXPECT_EQ(PixelColor(copy, x, y), index ? tableColor(index) : clBlack) << x << "," << y;
        }
    }
}

TEST(BmpReader, ZeroOrOddMasksGiveDefinedColours) {
    auto bytes = test::EncodeBmp(test::UniformPicture(3, 2, clWhite), 32);
    std::memset(&bytes[54], 0, 4);                                        // no red bits at all
    bytes[58] = 0x01, bytes[59] = 0x80, bytes[60] = 0, bytes[61] = 0x80;  // scattered green bits
    const TBitmap bitmap = LoadBytes(bytes);
    EXPECT_EQ(RedOf(PixelColor(bitmap, 0, 0)), 0u);
    EXPECT_EQ(BlueOf(PixelColor(bitmap, 2, 1)), 255u);
}

struct TWrittenCase {
    TPixelFormat format;
    std::uint32_t pixelOffset;
    std::uint32_t usedColors;
};

class BmpWriter : public ::testing::TestWithParam<TWrittenCase> {};

TEST_P(BmpWriter, WritesTheHeaderAsDocumentedAndReadsBackEverywhere) {
    const TWrittenCase& c = GetParam();
    TScratchDir dir;
    const bool indexed = c.format == TPixelFormat::pf8bit;
    const auto picture = test::MakeTestPicture(7, 5, indexed ? 8 : 24, 11);
    const TBitmap source = LoadBytes(test::EncodeBmp(picture, indexed ? 8 : 24, true));
    const fs::path path = dir / "out.bmp";
    SaveBitmapToFile(source, path);

    const auto bytes = test::ReadBytes(path);
    const std::uint32_t stride = indexed ? 8 : 24;
    ASSERT_EQ(bytes.size(), c.pixelOffset + stride * 5);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(Le32(bytes, 2), bytes.size());
    EXPECT_EQ(Le32(bytes, 6), 0u);
    EXPECT_EQ(Le32(bytes, 10), c.pixelOffset);
    EXPECT_EQ(Le32(bytes, 14), 40u);
    EXPECT_EQ(Le32(bytes, 18), 7u);
    EXPECT_EQ(Le32(bytes, 22), 5u);  // positive: bottom-up, though the source was top-down
    EXPECT_EQ(Le16(bytes, 26), 1u);
    EXPECT_EQ(Le16(bytes, 28), indexed ? 8u : 24u);
    EXPECT_EQ(Le32(bytes, 30), 0u);
    EXPECT_EQ(Le32(bytes, 34), stride * 5);
    EXPECT_EQ(Le32(bytes, 38), 0u);
    EXPECT_EQ(Le32(bytes, 42), 0u);
    EXPECT_EQ(Le32(bytes, 46), c.usedColors);
    EXPECT_EQ(Le32(bytes, 50), 0u);

    ExpectPixels(LoadBitmapFromFile(path), picture);

    // Pillow, reading the file on its own, sees the same colours.
    std::string rgb;
    ASSERT_EQ(
        test::RunCommand(
            test::PillowPython() +
                " -c \"import sys; from PIL import Image; "
                "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" " +
                test::Quoted(path),
            &rgb),
        0);
    ASSERT_EQ(rgb.size(), 7u * 5 * 3);
    for (int i = 0; i < 35; ++i) {
        const TColor c2 = RGBColor(static_cast<std::uint8_t>(rgb[3 * i]),
                                   static_cast<std::uint8_t>(rgb[3 * i + 1]),
                                   static_cast<std::uint8_t>(rgb[3 * i + 2]));
        ASSERT_EQ(c2, picture.pixels[i]) << "pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, BmpWriter,
                         ::testing::Values(TWrittenCase{TPixelFormat::pf24bit, 54, 0},
                                           TWrittenCase{TPixelFormat::pf8bit, 1078, 256}));

TEST(BmpWriter, WritesOtherFormatsAsTwentyFourBitsAndTheEmptyBitmapAsAnEmptyFile) {
    TScratchDir dir;
    const auto picture = test::MakeTestPicture(9, 4, 4, 2);
    SaveBitmapToFile(LoadBytes(test::EncodeBmp(picture, 4)), dir / "vier.bmp");
    const TBitmap back = LoadBitmapFromFile(dir / "vier.bmp");
    EXPECT_EQ(back.BitsPerPixel(), 24);
    ExpectPixels(back, picture);

    SaveBitmapToFile(TBitmap(), dir / "leer.bmp");
    EXPECT_EQ(fs::file_size(dir / "leer.bmp"), 0u);
}

}  // namespace
}  // namespace tessaro
