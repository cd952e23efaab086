// The BMP Suite and other public BMP files against our reader: good files decode to their
// reference renderings pixel for pixel, bad files fail with one of our messages or load as far
// as they are valid, and no questionable or hostile file crashes or hangs the reader.

#include <gtest/gtest.h>

#include <QImage>
#include <set>
#include <string>

#include "Reference.h"
#include "TestSupport.h"
#include "platform/graphics/BmpFile.h"
#include "platform/system/Exception.h"

namespace tessaro {
namespace {

using namespace tessaro::reference;

using test::CorpusDir;

struct TReferenceCase {
    const char* file;       // under the corpus folder
    const char* reference;  // rendering under bmpsuite/html
};

std::ostream& operator<<(std::ostream& out, const TReferenceCase& c) {
    return out << c.file;
}

// Every good file of the suite, and the questionable ones whose reference our reading matches.
const TReferenceCase kReferenceCases[] = {
    {"bmpsuite/g/pal1.bmp", "pal1.png"},
    {"bmpsuite/g/pal1wb.bmp", "pal1.png"},
    {"bmpsuite/g/pal1bg.bmp", "pal1bg.png"},
    {"bmpsuite/g/pal4.bmp", "pal4.png"},
    {"bmpsuite/g/pal4gs.bmp", "pal4gs.png"},
    {"bmpsuite/g/pal4rle.bmp", "pal4.png"},
    {"bmpsuite/g/pal8.bmp", "pal8.png"},
    {"bmpsuite/g/pal8-0.bmp", "pal8.png"},
    {"bmpsuite/g/pal8gs.bmp", "pal8gs.png"},
    {"bmpsuite/g/pal8rle.bmp", "pal8.png"},
    {"bmpsuite/g/pal8w126.bmp", "pal8w126.png"},
    {"bmpsuite/g/pal8w125.bmp", "pal8w125.png"},
    {"bmpsuite/g/pal8w124.bmp", "pal8w124.png"},
    {"bmpsuite/g/pal8topdown.bmp", "pal8.png"},
    {"bmpsuite/g/pal8nonsquare.bmp", "pal8nonsquare-e.png"},
    {"bmpsuite/g/pal8os2.bmp", "pal8.png"},
    {"bmpsuite/g/pal8v4.bmp", "pal8.png"},
    {"bmpsuite/g/pal8v5.bmp", "pal8.png"},
    {"bmpsuite/g/rgb16.bmp", "rgb16.png"},
    {"bmpsuite/g/rgb16bfdef.bmp", "rgb16.png"},
    {"bmpsuite/g/rgb16-565.bmp", "rgb16-565.png"},
    {"bmpsuite/g/rgb16-565pal.bmp", "rgb16-565.png"},
    {"bmpsuite/g/rgb24.bmp", "rgb24.png"},
    {"bmpsuite/g/rgb24pal.bmp", "rgb24.png"},
    {"bmpsuite/g/rgb32.bmp", "rgb24.png"},
    {"bmpsuite/g/rgb32bfdef.bmp", "rgb24.png"},
    {"bmpsuite/g/rgb32bf.bmp", "rgb24.png"},
    {"bmpsuite/q/pal8offs.bmp", "pal8.png"},
    {"bmpsuite/q/pal8oversizepal.bmp", "pal8.png"},
    {"bmpsuite/q/pal8os2sp.bmp", "pal8.png"},
    {"bmpsuite/q/pal8os2-sz.bmp", "pal8.png"},
    {"bmpsuite/q/pal8os2-hs.bmp", "pal8.png"},
    {"bmpsuite/q/pal8os2v2-40sz.bmp", "pal8.png"},
    {"bmpsuite/q/pal4rletrns.bmp", "pal4rletrns-b.png"},
    {"bmpsuite/q/pal8rletrns.bmp", "pal8rletrns-b.png"},
    {"bmpsuite/q/pal4rlecut.bmp", "pal4rlecut-b.png"},
    {"bmpsuite/q/pal8rlecut.bmp", "pal8rlecut-b.png"},
    {"bmpsuite/q/rgb24largepal.bmp", "rgb24.png"},
    {"bmpsuite/q/rgb32h52.bmp", "rgb24.png"},
    {"bmpsuite/q/rgb32-xbgr.bmp", "rgb24.png"},
    {"bmpsuite/q/rgb16-231.bmp", "rgb16-231.png"},
    {"bmpsuite/q/rgb16-3103.bmp", "rgb16-3103.png"},
    {"bmpsuite/q/rgb32-7187.bmp", "rgb32-7187.png"},
    {"bmpsuite/b/rgb16-880.bmp", "rgb16-880.png"},
};

class BmpReference : public ::testing::TestWithParam<TReferenceCase> {};

TEST_P(BmpReference, DecodesPixelExactToTheReferenceRendering) {
    const TReferenceCase& c = GetParam();
    const TBitmap bitmap = LoadBitmapFromFile(CorpusDir() / c.file);
    const QImage reference(
        QString::fromStdString((CorpusDir() / "bmpsuite/html" / c.reference).string()));
    ASSERT_FALSE(reference.isNull()) << c.reference;
    ASSERT_EQ(bitmap.Width(), reference.width());
    ASSERT_EQ(bitmap.Height(), reference.height());

    int mismatches = 0;
    std::string first;
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor ours = PixelColor(bitmap, x, y);
            const QRgb theirs = reference.pixel(x, y);
            const TColor expected = RGBColor(qRed(theirs), qGreen(theirs), qBlue(theirs));
            if (ours != expected && mismatches++ == 0) {
                first = "at " + std::to_string(x) + "," + std::to_string(y) + ": ours " +
                        std::to_string(ours) + ", reference " + std::to_string(expected);
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << first;
}

INSTANTIATE_TEST_SUITE_P(BmpSuite, BmpReference, ::testing::ValuesIn(kReferenceCases));

struct TBadCase {
    const char* file;
    const char* message;  // nullptr: the file loads, as far as it is valid
};

std::ostream& operator<<(std::ostream& out, const TBadCase& c) {
    return out << c.file;
}

const char kInvalid[] = "Bitmap ist ungültig";
const char kNoMemory[] =
    "Fehler von Win32. Code: 8.\nNicht genügend Speicher verfügbar, um diesen Befehl auszuführen.";

// The suite's bad files. Those whose flaw lies in a field the reader does not rely on
// (density, file size, image size, an oversized colour count), or in pixel data that is short
// or out of range, load: short data is taken as far as it goes, RLE that leaves the picture is
// clipped, and a colour index beyond the table reads as black.
const TBadCase kBadCases[] = {
    {"bmpsuite/b/badbitcount.bmp", kInvalid},     {"bmpsuite/b/badbitssize.bmp", nullptr},
    {"bmpsuite/b/baddens1.bmp", nullptr},         {"bmpsuite/b/baddens2.bmp", nullptr},
    {"bmpsuite/b/badfilesize.bmp", nullptr},      {"bmpsuite/b/badheadersize.bmp", nullptr},
    {"bmpsuite/b/badpalettesize.bmp", nullptr},   {"bmpsuite/b/badplanes.bmp", kInvalid},
    {"bmpsuite/b/badrle.bmp", nullptr},           {"bmpsuite/b/badrle4.bmp", nullptr},
    {"bmpsuite/b/badrle4bis.bmp", nullptr},       {"bmpsuite/b/badrle4ter.bmp", nullptr},
    {"bmpsuite/b/badrlebis.bmp", nullptr},        {"bmpsuite/b/badrleter.bmp", nullptr},
    {"bmpsuite/b/badwidth.bmp", kInvalid},        {"bmpsuite/b/pal8badindex.bmp", nullptr},
    {"bmpsuite/b/reallybig.bmp", kNoMemory},      {"bmpsuite/b/rletopdown.bmp", kInvalid},
    {"bmpsuite/b/shortfile.bmp", nullptr},        {"bmpsuite-extra/b/nopalette.bmp", nullptr},
    {"bmpsuite-extra/b/rgb24bf.bmp", kInvalid},   {"bmpsuite-extra/b/pal8-zo.bmp", nullptr},
    {"bmp-misc/pillow/l2rgb_read.bmp", kInvalid}, {"bmp-misc/pillow/clipboard.dib", kInvalid},
};

class BmpBad : public ::testing::TestWithParam<TBadCase> {};

TEST_P(BmpBad, FailsWithOurMessageOrLoadsWhatIsValid) {
    const TBadCase& c = GetParam();
    try {
        const TBitmap bitmap = LoadBitmapFromFile(CorpusDir() / c.file);
        EXPECT_EQ(c.message, nullptr) << "loaded, expected: " << c.message;
        // Touch every pixel, so a sanitizer sees any read outside the picture.
        const TBitmap copy = ConvertedTo24Bit(bitmap);
        EXPECT_EQ(copy.Width(), bitmap.Width());
    } catch (const Exception& e) {
        ASSERT_NE(c.message, nullptr) << "failed: " << e.Message();
        EXPECT_EQ(e.Message(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(BmpSuite, BmpBad, ::testing::ValuesIn(kBadCases));

// Every other file of the corpora either loads or fails with one of our messages.
TEST(BmpCorpus, NoFileCrashesOrEscapesOurMessages) {
    const std::set<std::string> known = {kInvalid, kNoMemory, "Stream-Read-Fehler"};
    int files = 0;
    for (const char* folder :
         {"bmpsuite/q", "bmpsuite/x", "bmpsuite-extra/q", "bmpsuite-extra/x", "bmpsuite-extra/g",
          "bmpsuite-extra/b", "bmp-misc/pillow", "jpeg/libjpeg-turbo"}) {
        for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / folder)) {
            const auto ext = entry.path().extension();
            if (ext != ".bmp" && ext != ".dib" && ext != ".jpg")
                continue;
            ++files;
            try {
                const TBitmap copy = ConvertedTo24Bit(LoadBitmapFromFile(entry.path()));
            } catch (const Exception& e) {
                EXPECT_TRUE(known.count(e.Message())) << entry.path() << ": " << e.Message();
            }
        }
    }
    EXPECT_GT(files, 60);
}

}  // namespace
}  // namespace tessaro
