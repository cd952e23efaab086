// What holds for every conversion alike, now that each is a reader, perhaps the dither, and a
// writer pulling rows through them: the order of errors, a target written front to back.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "Reference.h"
#include "TestPictures.h"
#include "TestSupport.h"
#include "conversion/BlackWhite.h"
#include "conversion/Conversions.h"
#include "conversion/PcxWriter.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/JpegFile.h"
#include "platform/system/Exception.h"

namespace tessaro::conversion {
namespace {

namespace fs = std::filesystem;
using test::Quoted;
using test::TScratchDir;

// A JPEG file cut in the middle of its data, with marker junk where the data goes on, so
// decoding ends with a codec error after the first rows.
std::vector<std::uint8_t> DamagedJpeg() {
    auto bytes = test::ReadBytes(test::CorpusDir() / "jpeg/libjpeg-turbo/testorig.jpg");
    bytes.resize(bytes.size() / 2);
    bytes.insert(bytes.end(), {0xFF, 0xD8, 0xFF, 0xD8});
    return bytes;
}

struct TErrorOrderCase {
    const char* name;
    std::function<TTargetFile(const fs::path&, const fs::path&)> convert;
};

// With a target that cannot be created, a damaged source still reports its own error first, as
// it did when the picture was read whole before the file was made, whatever the target.
TEST(EveryConversion, ASourceErrorComesBeforeTheTargetsError) {
    const TErrorOrderCase cases[] = {
        {"to BMP",
         [](const fs::path& s, const fs::path& t) {
             return ConvertToBmp(s, t, reference::TCallMemory(), TJPEGPixelFormat::jf24Bit);
         }},
        {"to BMP, 8 bits",
         [](const fs::path& s, const fs::path& t) {
             return ConvertToBmp(s, t, reference::TCallMemory(), TJPEGPixelFormat::jf8Bit);
         }},
        {"to PCX",
         [](const fs::path& s, const fs::path& t) {
             return ConvertToPcx(s, t, TSourceType::Jpeg, 1, reference::TCallMemory(),
                                 TJPEGPixelFormat::jf24Bit);
         }},
        {"to PCX, 8 bits",
         [](const fs::path& s, const fs::path& t) {
             return ConvertToPcx(s, t, TSourceType::Jpeg, 1, reference::TCallMemory(),
                                 TJPEGPixelFormat::jf8Bit);
         }},
    };
    TScratchDir dir;
    test::WriteBytes(dir / "kaputt.jpg", DamagedJpeg());
    for (const TErrorOrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string direct;
        try {
            c.convert(dir / "kaputt.jpg", dir / "kaputt.ziel").Commit();
        } catch (const EJPEG& e) {
            direct = e.Message();
        }
        ASSERT_NE(direct, "");
        try {
            c.convert(dir / "kaputt.jpg", dir / "fehlt" / "kaputt.ziel").Commit();
            FAIL();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), direct);
        }
        EXPECT_EQ(test::FileNames(dir.Path()), std::vector<std::string>{"kaputt.jpg"});
    }
}

// A source of fixed rows in a format of the test's choice, counting what it hands out.
class TFixedRows final : public TRowSource {
  public:
    TFixedRows(int width, int height, TPixelFormat format)
        : width_(width), height_(height), format_(format), row_(3 * std::size_t(width), 0x80) {}
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    TPixelFormat Format() const override { return format_; }
    const std::vector<TRGBQuad>& Palette() override { return palette_; }
    const std::uint8_t* NextRow() override { return row_.data(); }

  private:
    int width_, height_;
    TPixelFormat format_;
    std::vector<TRGBQuad> palette_{2};
    std::vector<std::uint8_t> row_;
};

// Rows a consumer would misread are refused before anything is written: every writer and the
// dither check the source's format against what they take.
TEST(RowProtocol, EveryConsumerRefusesAFormatItDoesNotTake) {
    TScratchDir dir;
    reference::TStandaloneMemory memory;
    for (const TPixelFormat format : {TPixelFormat::pf8bit, TPixelFormat::pf1bit}) {
        TFixedRows rows(4, 2, format);
        EXPECT_THROW(static_cast<void>(WriteJpeg(rows, dir / "a.jpg", memory.conversion)),
                     std::logic_error);
    }
    TFixedRows oneBit(4, 2, TPixelFormat::pf1bit);
    EXPECT_THROW(static_cast<void>(WriteBmp(oneBit, dir / "a.bmp", memory.conversion)),
                 std::logic_error);
    EXPECT_THROW(TBlackWhiteDither(oneBit, 1, memory.conversion), std::logic_error);
    for (const TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf8bit}) {
        TFixedRows rows(4, 2, format);
        EXPECT_THROW(static_cast<void>(WritePcx(rows, dir / "a.pcx", memory.conversion)),
                     std::logic_error);
    }
    EXPECT_EQ(test::FileNames(dir.Path()), std::vector<std::string>{});
    EXPECT_EQ(memory.conversion.Used(), 0u);
}

// Every reader hands out exactly Height() rows; one more is refused, not the last row again.
TEST(RowProtocol, ARowPastTheLastIsRefused) {
    TScratchDir dir;
    test::WriteBytes(dir / "a.bmp", test::EncodeBmp(test::MakeTestPicture(5, 3, 24, 1), 24));
    test::WriteBytes(dir / "rle.bmp",
                     test::ReadBytes(test::CorpusDir() / "bmpsuite/g/pal8rle.bmp"));
    reference::TStandaloneMemory memory;
    for (const char* name : {"a.bmp", "rle.bmp"}) {
        SCOPED_TRACE(name);
        TBmpRowReader bmp(dir / name, memory.conversion);
        for (int y = 0; y < bmp.Height(); ++y)
            bmp.NextRow();
        EXPECT_THROW(bmp.NextRow(), std::logic_error);
    }
    TJpegRowReader jpeg(test::CorpusDir() / "jpeg/libjpeg-turbo/testorig.jpg", memory.conversion);
    for (int y = 0; y < jpeg.Height(); ++y)
        jpeg.NextRow();
    EXPECT_THROW(jpeg.NextRow(), std::logic_error);
}

// The rows of a BMP file run bottom-up while the decoder hands them out top-down. Where the
// target takes writes at any place, each band goes straight to its place and the temporary
// folder is not used; where it does not, the scratch file that turns them round lives there.
// Either way nothing is left in the temporary folder.
TEST(JpegToBmp, TheScratchFileLeavesNothingBehind) {
    TScratchDir dir, temporary;
    test::WriteBytes(dir / "quelle.bmp",
                     test::EncodeBmp(test::MakeTestPicture(900, 700, 24, 3), 24));
    ASSERT_EQ(test::RunCommand("cjpeg -outfile " + Quoted(dir / "bild.jpg") + " " +
                               Quoted(dir / "quelle.bmp")),
              0);
    const char* before = ::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", temporary.Path().c_str(), 1);
    ConvertToBmp(dir / "bild.jpg", dir / "bild.bmp", reference::TCallMemory()).Commit();
    if (before)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(test::FileNames(temporary.Path()), std::vector<std::string>{});
    EXPECT_EQ(fs::file_size(dir / "bild.bmp"), 54u + 2700u * 700u);
}

// File systems that take a file's bytes only in order (FUSE mounts of phones, cloud folders,
// FAT tools) refuse a write behind the end. On a FAT image mounted with fusefat, JPEG to BMP
// gives the file it gives on the usual folder.
TEST(JpegToBmp, WritesInOrderOntoAFatImageMountedWithFusefat) {
    if (!fs::exists("/dev/fuse"))
        GTEST_SKIP() << "no /dev/fuse on this machine";
    if (test::RunCommand("command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null") != 0)
        GTEST_SKIP() << "fusefat or mkfs.vfat is not installed";
    TScratchDir dir;
    const fs::path image = dir / "fat.img", mount = dir / "fat";
    fs::create_directory(mount);
    ASSERT_EQ(test::RunCommand("truncate -s 32M " + Quoted(image) + " && mkfs.vfat " +
                               Quoted(image) + " >/dev/null"),
              0);
    ASSERT_EQ(test::RunCommand("fusefat -o rw+ " + Quoted(image) + " " + Quoted(mount) +
                               " >/dev/null 2>&1"),
              0);
    struct TUnmount {
        fs::path mount;
        ~TUnmount() { test::RunCommand("fusermount -u " + Quoted(mount)); }
    } unmount{mount};

    // Larger than one band, so the rows go through the scratch file.
    test::WriteBytes(dir / "quelle.bmp",
                     test::EncodeBmp(test::MakeTestPicture(640, 480, 24, 7), 24));
    ASSERT_EQ(test::RunCommand("cjpeg -outfile " + Quoted(dir / "bild.jpg") + " " +
                               Quoted(dir / "quelle.bmp")),
              0);
    ConvertToBmp(dir / "bild.jpg", dir / "bild.bmp", reference::TCallMemory()).Commit();
    ConvertToBmp(dir / "bild.jpg", mount / "bild.bmp", reference::TCallMemory()).Commit();
    EXPECT_EQ(test::ReadBytes(mount / "bild.bmp"), test::ReadBytes(dir / "bild.bmp"));
}

}  // namespace
}  // namespace tessaro::conversion
