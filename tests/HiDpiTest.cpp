// The windows on a scaled screen (QT_SCALE_FACTOR, set by CTest to 1, 1.5 and 2): the layout
// stays in device-independent pixels, and the glyphs, the picture and the icon come from the
// artwork at twice the resolution, drawn one to one rather than blown up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include <QApplication>
#include <QPixmap>
#include <optional>

#include "ui/Hilfe.h"
#include "ui/Info.h"
#include "ui/Konvert.h"
#include "ui/Look.h"

namespace tessaro::ui {
namespace {

constexpr QRgb kOlive = 0xFF808000;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kGray = 0xFF808080;

qreal ScreenScale() {
    return qApp->devicePixelRatio();
}

// The artwork a screen of this scale should be drawn from: 2 on any scaled screen.
qreal ArtworkScale() {
    return ScreenScale() > 1 ? 2 : 1;
}

QString ArtworkFile(const QString& path) {
    if (ArtworkScale() == 1)
        return ":/" + path;
    const qsizetype dot = path.lastIndexOf('.');
    return ":/" + path.left(dot) + "@2x" + path.mid(dot);
}

// One half of a glyph file, as the artwork holds it.
QImage GlyphHalf(const QString& name, int half) {
    const QImage glyph =
        QImage(ArtworkFile("glyphs/" + name)).convertToFormat(QImage::Format_RGB32);
    const int width = glyph.width() / 2;
    return glyph.copy(half * width, 0, width, glyph.height());
}

// Where `picture` appears pixel for pixel in `screen`, its transparent (olive) pixels aside.
std::optional<QPoint> FindOneToOne(const QImage& screen, const QImage& picture) {
    const QImage shot = screen.convertToFormat(QImage::Format_RGB32);
    for (int top = 0; top + picture.height() <= shot.height(); ++top) {
        for (int left = 0; left + picture.width() <= shot.width(); ++left) {
            bool same = true;
            for (int y = 0; same && y < picture.height(); ++y) {
                for (int x = 0; same && x < picture.width(); ++x) {
                    const QRgb pixel = picture.pixel(x, y);
                    same = pixel == kOlive || shot.pixel(left + x, top + y) == pixel;
                }
            }
            if (same)
                return QPoint(left, top);
        }
    }
    return std::nullopt;
}

// The half with the button's colour rule applied for the disabled look.
QImage DisabledLook(QImage half, const QPalette& palette) {
    for (int y = 0; y < half.height(); ++y) {
        for (int x = 0; x < half.width(); ++x) {
            if (half.pixel(x, y) == kWhite)
                half.setPixel(x, y, palette.color(QPalette::Disabled, QPalette::Light).rgb());
            else if (half.pixel(x, y) == kGray)
                half.setPixel(x, y, palette.color(QPalette::Disabled, QPalette::Dark).rgb());
        }
    }
    return half;
}

class ScaledScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = std::make_unique<TFrmBatsch>(
            std::vector<controls::TDrive>{{"/", controls::TDriveType::dtFixed, "/: []"}});
        window_->show();
    }

    std::unique_ptr<TFrmBatsch> window_;
};

TEST_F(ScaledScreen, KeepsTheLayoutInDeviceIndependentPixels) {
    ASSERT_EQ(ScreenScale(), qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble());
    EXPECT_EQ(window_->size(), QSize(561, 529));
    EXPECT_EQ(window_->BtnBitmapkonvert->geometry(), QRect(8, 8, 161, 49));
    EXPECT_EQ(window_->BtnPcxkonvert->geometry(), QRect(8, 136, 161, 49));
    EXPECT_EQ(window_->ImgBatsch->geometry(), QRect(192, 208, 361, 249));
    EXPECT_EQ(window_->BtnInfo->geometry(), QRect(192, 8, 161, 41));
    EXPECT_EQ(window_->grab().size(), (QSizeF(561, 529) * ScreenScale()).toSize());
}

// Caption and glyph keep clear of the button's frame on both sides, the widest caption ("nach
// Bitmap konvertieren") as much as the other two, at every scale and with the layout unchanged.
TEST_F(ScaledScreen, ConvertCaptionsKeepAMarginToTheFrame) {
    // The room from the button's edge, in design pixels; a pixel less for the smoothing of the
    // glyph's and the letters' edges at fractional scales.
    const double kLeast = controls::TBitBtn::kMargin - 1;
    for (auto* button :
         {window_->BtnBitmapkonvert, window_->BtnJpegkonvert, window_->BtnPcxkonvert}) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QImage shot = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The same button without caption and glyph: what differs is what the caption draws.
        controls::TBitBtn blank(button->parentWidget(), "", controls::TArtwork(),
                                controls::TButtonLayout::blGlyphRight);
        blank.setGeometry(button->geometry());
        blank.setEnabled(button->isEnabled());
        blank.show();
        const QImage empty = blank.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(empty.size(), shot.size());
        const double scale = ScreenScale();
        int left = shot.width(), right = -1;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (shot.pixel(x, y) != empty.pixel(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        ASSERT_GE(right, left) << "nothing drawn";
        const double leftRoom = left / scale, rightRoom = (shot.width() - 1 - right) / scale;
        std::cout << button->objectName().toStdString() << " at " << scale << ": " << leftRoom
                  << " / " << rightRoom << " px\n";
        EXPECT_GE(leftRoom, kLeast);
        EXPECT_GE(rightRoom, kLeast);
    }
}

// Every picture button carries the pictures of the artwork for this screen, at their design
// size in device-independent pixels.
TEST_F(ScaledScreen, ButtonsTakeTheGlyphsOfTheScreensResolution) {
    TFrmHilfe hilfe;
    TFrmInfo info;
    const struct {
        controls::TBitBtn* button;
        int size;
    } cases[] = {{window_->BtnBitmapkonvert, 30}, {window_->BtnJpegkonvert, 30},
                 {window_->BtnPcxkonvert, 30},    {window_->BtnHilfe, 21},
                 {window_->BtnInfo, 21},          {hilfe.BtnSchliesen, 21},
                 {info.BtnSchliesen, 21}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        for (const QPixmap* picture : {&c.button->EnabledPicture(), &c.button->DisabledPicture()}) {
            EXPECT_EQ(picture->devicePixelRatio(), ArtworkScale());
            EXPECT_EQ(picture->size(), QSize(c.size, c.size) * static_cast<int>(ArtworkScale()));
            EXPECT_EQ(picture->deviceIndependentSize(), QSizeF(c.size, c.size));
        }
    }
}

// At 100 % and 200 % the rendered button shows its glyph's artwork pixel for pixel: at 200 %
// the @2x file, which is no blown-up copy of the small one.
TEST_F(ScaledScreen, DrawsTheEnabledGlyphOneToOne) {
    if (ScreenScale() != ArtworkScale())
        GTEST_SKIP() << "no whole-number scale: the artwork is resampled";
    for (const auto& [button, name] : {std::pair{window_->BtnHilfe, "hilfe.bmp"},
                                       std::pair{window_->BtnJpegkonvert, "jpegkonvert.bmp"}}) {
        SCOPED_TRACE(name);
        const QImage artwork = GlyphHalf(name, 0);
        const QImage shot = button->grab().toImage();
        EXPECT_TRUE(FindOneToOne(shot, artwork).has_value());
        if (ArtworkScale() == 2) {
            const QImage small = QImage(QString(":/glyphs/") + name)
                                     .convertToFormat(QImage::Format_RGB32)
                                     .copy(0, 0, artwork.width() / 2, artwork.height() / 2);
            EXPECT_FALSE(artwork == small.scaled(artwork.size())) << "the @2x glyph is an up-scale";
        }
    }
}

// The disabled picture follows the rule at every resolution: white becomes the highlight
// colour, gray the shadow colour, the bottom-left colour transparent.
TEST_F(ScaledScreen, DrawsTheDisabledGlyphByTheColourRule) {
    controls::TBitBtn* button = window_->BtnBitmapkonvert;
    ASSERT_FALSE(button->isEnabled());
    const QImage half = GlyphHalf("bitmapkonvert.bmp", 1);
    const QImage expected = DisabledLook(half, button->palette());
    const QImage picture =
        button->DisabledPicture().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(picture.size(), half.size());
    int white = 0, gray = 0;
    for (int y = 0; y < half.height(); ++y) {
        for (int x = 0; x < half.width(); ++x) {
            white += half.pixel(x, y) == kWhite;
            gray += half.pixel(x, y) == kGray;
            if (half.pixel(x, y) == kOlive) {
                EXPECT_EQ(qAlpha(picture.pixel(x, y)), 0) << x << "," << y;
            } else {
                EXPECT_EQ(picture.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(white, 0);
    EXPECT_GT(gray, 0);
    if (ScreenScale() == ArtworkScale()) {
        EXPECT_TRUE(FindOneToOne(button->grab().toImage(), expected).has_value());
    }
}

TEST_F(ScaledScreen, DrawsThePictureFromTheArtworkOfTheScreensResolution) {
    const QImage& picture = window_->ImgBatsch->Picture();
    EXPECT_EQ(picture.devicePixelRatio(), ArtworkScale());
    EXPECT_EQ(picture.size(), QSize(361, 249) * static_cast<int>(ArtworkScale()));
    if (ScreenScale() != ArtworkScale())
        return;
    const QImage artwork = QImage(ArtworkFile("batsch.png")).convertToFormat(QImage::Format_RGB32);
    const QImage shot = window_->ImgBatsch->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.size(), artwork.size());
    EXPECT_TRUE(shot == artwork) << "the picture is not drawn one to one";
}

// The icon hands a scaled screen the double-resolution gear for each size, not a stretched one.
TEST(ApplicationIcon, HoldsEverySizeAtTwiceTheResolution) {
    const QIcon icon = ApplicationIcon();
    for (const int size : {16, 24, 32, 48}) {
        SCOPED_TRACE(size);
        const QPixmap pixmap = icon.pixmap(QSize(size, size), 2.0);
        EXPECT_EQ(pixmap.size(), QSize(size, size) * 2);
        EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
        const QImage artwork = QImage(QString(":/icons/hicolor/%1x%1@2/apps/tessaro.png").arg(size))
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_TRUE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                    artwork);
        EXPECT_EQ(icon.pixmap(QSize(size, size), 1.0).size(), QSize(size, size));
    }
}

// At the screen's own scale, 150 % as much as 200 %, the icon's picture has at least as many
// device pixels as the screen gives it, so it was made from the double-resolution artwork, not
// blown up from the next smaller size.
TEST(ApplicationIcon, HandsTheScreensScaleAPictureAtLeastAsFine) {
    const QIcon icon = ApplicationIcon();
    for (const int size : {16, 24, 32, 48}) {
        SCOPED_TRACE(size);
        const QPixmap pixmap = icon.pixmap(QSize(size, size), ScreenScale());
        EXPECT_GE(pixmap.width(), std::ceil(size * ScreenScale()));
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(size, size));
    }
}

}  // namespace
}  // namespace tessaro::ui

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
