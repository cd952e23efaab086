// A source read ahead on a second thread hands out the same rows, raises the same errors at the
// same rows and charges the same budget as the source read directly; a conversion with a spare
// core writes the same bytes as one without.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "TestPictures.h"
#include "TestSupport.h"
#include "conversion/Conversions.h"
#include "platform/graphics/BmpFile.h"
#include "platform/graphics/ReadAhead.h"
#include "platform/system/Exception.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using conversion::TSourceType;
using test::Quoted;
using test::ScratchDir;

// Rows whose bytes say their row number, failing at `failAt` (if not -1), remembering the
// thread and the budget each row was read with.
class TCountingSource final : public TRowSource {
  public:
    TCountingSource(int width, int height, int failAt = -1)
        : width_(width), height_(height), failAt_(failAt), row_(3 * std::size_t(width)) {}

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    TPixelFormat Format() const override { return TPixelFormat::pf24bit; }
    const std::vector<TRGBQuad>& Palette() override { return palette_; }
    const std::uint8_t* NextRow() override {
        remaining = TMemoryBudget::Remaining();
        reader = std::this_thread::get_id();
        if (next_ == failAt_)
            throw EReadError();
        std::memset(row_.data(), next_ % 251, row_.size());
        ++next_;
        return row_.data();
    }

    int RowsRead() const { return next_; }

    std::uint64_t remaining = 0;
    std::thread::id reader;

  private:
    int width_;
    int height_;
    int failAt_;
    int next_ = 0;
    std::vector<TRGBQuad> palette_;
    std::vector<std::uint8_t> row_;
};

TEST(ReadAhead, HandsOutEveryRowInOrderOnAnotherThread) {
    // Wide enough for several rows per band, tall enough for many more bands than are buffered.
    TCountingSource source(1000, 997);
    TReadAhead ahead(source);
    ASSERT_EQ(ahead.Width(), 1000);
    ASSERT_EQ(ahead.Height(), 997);
    for (int y = 0; y < ahead.Height(); ++y) {
        const std::uint8_t* row = ahead.NextRow();
        ASSERT_EQ(row[0], y % 251) << y;
        ASSERT_EQ(row[2999], y % 251) << y;
    }
    EXPECT_NE(source.reader, std::this_thread::get_id());
    EXPECT_EQ(source.RowsRead(), 997);
}

// The source's error comes at the row where it happened, after every row before it, as the
// same exception; nothing is raised earlier even though the helper met it long before.
TEST(ReadAhead, RaisesTheSourcesErrorAtItsRow) {
    for (const int failAt : {0, 1, 43, 44, 45, 500}) {
        SCOPED_TRACE(failAt);
        TCountingSource source(1000, 997, failAt);
        TReadAhead ahead(source);
        for (int y = 0; y < failAt; ++y)
            ASSERT_EQ(ahead.NextRow()[0], y % 251) << y;
        EXPECT_THROW(ahead.NextRow(), EReadError);
        // A caller that goes on asking keeps getting the error, not rows of another band.
        EXPECT_THROW(ahead.NextRow(), EReadError);
    }
}

// Destroyed after a few rows, early in a long picture, or before reading at all, the stage
// stops its thread without reading the rest (the test would hang or leak the thread otherwise).
TEST(ReadAhead, StopsItsThreadWhenDestroyedEarly) {
    TCountingSource source(100, 1'000'000);
    {
        TReadAhead ahead(source);
        ahead.NextRow();
        ahead.NextRow();
    }
    EXPECT_LT(source.RowsRead(), 100'000);
    TCountingSource unread(100, 1000);
    { TReadAhead ahead(unread); }
    EXPECT_EQ(unread.RowsRead(), 0);
}

// The helper reads for the conversion that made the stage: what the source allocates there
// counts against that conversion's budget, and the stage's own buffers are charged too and stay
// small for a very wide picture.
TEST(ReadAhead, ChargesTheConversionsBudgetOnBothThreads) {
    const TMemoryBudget budget(std::uint64_t{64} << 20);
    TCountingSource source(12'000, 100);  // the row width of a 96-megapixel photo
    {
        TReadAhead ahead(source);
        ahead.NextRow();
        EXPECT_GT(budget.Used(), 0u);
        EXPECT_LT(budget.Used(), std::uint64_t{2} << 20);
    }
    // Read once the helper has ended.
    EXPECT_LE(source.remaining, budget.Limit());
    EXPECT_EQ(budget.Used(), 0u);
}

TEST(ReadAhead, LeavesAnEmptyPictureEmpty) {
    TCountingSource source(0, 0);
    TReadAhead ahead(source);
    EXPECT_TRUE(ahead.Empty());
}

struct BmpCase {
    int width, height, bits;
    bool topDown;
};

// A bitmap's reader reading its strips ahead hands out the rows it hands out without, for
// either row order, table and true-colour depths, a picture of one strip and one whose pixel
// data ends early.
TEST(BmpReadAhead, GivesTheRowsOfTheDirectReader) {
    const BmpCase cases[] = {
        {701, 523, 24, false}, {701, 523, 24, true}, {333, 901, 8, false},
        {640, 480, 32, true},  {50, 20, 24, false},  {1, 3000, 4, false},
    };
    ScratchDir dir;
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                     std::to_string(c.bits) + (c.topDown ? " top-down" : ""));
        auto bytes = test::EncodeBmp(
            test::MakeTestPicture(c.width, c.height, c.bits, static_cast<std::uint32_t>(c.bits)),
            c.bits, c.topDown);
        for (const bool shortened : {false, true}) {
            if (shortened)
                bytes.resize(bytes.size() * 3 / 5);
            test::WriteBytes(dir / "b.bmp", bytes);
            TBmpRowReader direct(dir / "b.bmp");
            TBmpRowReader ahead(dir / "b.bmp", TSpareCore::Yes);
            ASSERT_EQ(ahead.Height(), direct.Height());
            const std::size_t rowBytes = RowBytes(direct.Width(), direct.Format());
            for (int y = 0; y < direct.Height(); ++y) {
                const std::uint8_t* expected = direct.NextRow();
                ASSERT_EQ(std::memcmp(ahead.NextRow(), expected, rowBytes), 0)
                    << "row " << y << (shortened ? ", shortened" : "");
            }
        }
    }
}

// A JPEG file cut in the middle of its data, with marker junk where the data goes on, so
// decoding fails on the helper thread after the first rows.
std::vector<std::uint8_t> DamagedJpeg() {
    auto bytes = test::ReadBytes(test::CorpusDir() / "jpeg/libjpeg-turbo/testorig.jpg");
    bytes.resize(bytes.size() / 2);
    bytes.insert(bytes.end(), {0xFF, 0xD8, 0xFF, 0xD8});
    return bytes;
}

struct SpareCoreCase {
    const char* name;
    const char* source;
    std::function<TTargetFile(const fs::path&, const fs::path&, TSpareCore)> convert;
};

const SpareCoreCase kFromJpeg[] = {
    {"to PCX", "bild.jpg",
     [](const fs::path& s, const fs::path& t, TSpareCore c) {
         return conversion::ConvertToPcx(s, t, TSourceType::Jpeg, 5, TJPEGPixelFormat::jf24Bit, c);
     }},
    {"to PCX, 8 bits", "bild.jpg",
     [](const fs::path& s, const fs::path& t, TSpareCore c) {
         return conversion::ConvertToPcx(s, t, TSourceType::Jpeg, 5, TJPEGPixelFormat::jf8Bit, c);
     }},
};

const SpareCoreCase kFromBmp[] = {
    {"BMP to PCX", "bild.bmp",
     [](const fs::path& s, const fs::path& t, TSpareCore c) {
         return conversion::ConvertToPcx(s, t, TSourceType::Bitmaps, 5, TJPEGPixelFormat::jf24Bit,
                                         c);
     }},
    {"8-bit BMP to PCX", "bild8.bmp",
     [](const fs::path& s, const fs::path& t, TSpareCore c) {
         return conversion::ConvertToPcx(s, t, TSourceType::Bitmaps, 5, TJPEGPixelFormat::jf24Bit,
                                         c);
     }},
    {"BMP to JPEG", "bild.bmp",
     [](const fs::path& s, const fs::path& t, TSpareCore c) {
         return conversion::ConvertToJpeg(s, t, c);
     }},
    {"short BMP to JPEG", "kurz.bmp",
     [](const fs::path& s, const fs::path& t, TSpareCore c) {
         return conversion::ConvertToJpeg(s, t, c);
     }},
};

// Pictures of many bands, so that the helper runs well ahead of the writer.
void WritePictures(const fs::path& dir) {
    const auto picture = test::MakeTestPicture(701, 523, 24, 16);
    test::WriteBytes(dir / "bild.bmp", test::EncodeBmp(picture, 24));
    test::WriteBytes(dir / "bild8.bmp", test::EncodeBmp(test::MakeTestPicture(701, 523, 8, 17), 8));
    // Pixel data that ends early reads as black beyond its end, read ahead or not.
    auto shortened = test::EncodeBmp(picture, 24);
    shortened.resize(shortened.size() * 2 / 3);
    test::WriteBytes(dir / "kurz.bmp", shortened);
    ASSERT_EQ(test::RunCommand("cjpeg -quality 90 -outfile " + Quoted(dir / "bild.jpg") + " " +
                               Quoted(dir / "bild.bmp")),
              0);
}

// BMP to JPEG read ahead is still byte for byte what cjpeg makes of the same pixels; every other
// conversion writes what it writes without a spare core.
TEST(SpareCore, WritesTheSameBytes) {
    ScratchDir dir;
    WritePictures(dir.Path());
    conversion::ConvertToJpeg(dir / "bild.bmp", dir / "ahead.jpg", TSpareCore::Yes).Commit();
    ASSERT_EQ(test::RunCommand("cjpeg -quality 90 -outfile " + Quoted(dir / "cjpeg.jpg") + " " +
                               Quoted(dir / "bild.bmp")),
              0);
    EXPECT_EQ(test::ReadBytes(dir / "ahead.jpg"), test::ReadBytes(dir / "cjpeg.jpg"));
    std::vector<const SpareCoreCase*> all;
    for (const SpareCoreCase& c : kFromJpeg)
        all.push_back(&c);
    for (const SpareCoreCase& c : kFromBmp)
        all.push_back(&c);
    for (const SpareCoreCase* c : all) {
        SCOPED_TRACE(c->name);
        c->convert(dir / c->source, dir / "direkt.ziel", TSpareCore::No).Commit();
        c->convert(dir / c->source, dir / "voraus.ziel", TSpareCore::Yes).Commit();
        const auto direct = test::ReadBytes(dir / "direkt.ziel");
        EXPECT_FALSE(direct.empty());
        EXPECT_EQ(test::ReadBytes(dir / "voraus.ziel"), direct);
    }
}

// A decoder failing on the helper thread gives the message it gives without one, and no target,
// whether the target could be made or not.
TEST(SpareCore, AFailingSourceGivesTheSameMessageAndNoTarget) {
    ScratchDir dir;
    test::WriteBytes(dir / "kaputt.jpg", DamagedJpeg());
    for (const SpareCoreCase& c : kFromJpeg) {
        SCOPED_TRACE(c.name);
        std::string direct;
        try {
            c.convert(dir / "kaputt.jpg", dir / "kaputt.ziel", TSpareCore::No).Commit();
        } catch (const EJPEG& e) {
            direct = e.Message();
        }
        ASSERT_NE(direct, "");
        for (const fs::path& target : {dir / "kaputt.ziel", dir / "fehlt" / "kaputt.ziel"}) {
            try {
                c.convert(dir / "kaputt.jpg", target, TSpareCore::Yes).Commit();
                ADD_FAILURE() << "no error";
            } catch (const EJPEG& e) {
                EXPECT_EQ(e.Message(), direct);
            }
        }
        EXPECT_EQ(test::FileNames(dir.Path()), std::vector<std::string>{"kaputt.jpg"});
    }
}

}  // namespace
}  // namespace tessaro
