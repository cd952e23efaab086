// The windows on a scaled screen (QT_SCALE_FACTOR, set by CTest to 1, 1.5 and 2): the layout
// stays in device-independent pixels, and the glyphs, the picture and the icon come from the
// artwork at twice the resolution, drawn one to one rather than blown up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>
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

// The window manager's icon list: each size the icon lists, asked for at one device pixel per
// pixel, comes as a picture of that size, 64 and 96 pixels too.
TEST(ApplicationIcon, HandsEveryListedSizeAtItsOwnSize) {
    const QIcon icon = ApplicationIcon();
    const QList<QSize> listed = icon.availableSizes();
    for (const int size : {16, 24, 32, 48, 64, 96})
        EXPECT_TRUE(listed.contains(QSize(size, size))) << size << " pixels are not listed";
    for (const QSize& size : listed) {
        SCOPED_TRACE(size.width());
        EXPECT_EQ(icon.pixmap(size, 1.0).size(), size);
    }
}

// ---- The window on small screens

// The screens of this test program, in device pixels: one large enough for any scale the tests
// run at, and the two small screens of common laptops, beside it.
struct TTestScreen {
    const char* name;
    QRect geometry;
};
constexpr TTestScreen kScreens[] = {{"gross", QRect(0, 0, 3840, 2400)},
                                    {"1920x1080", QRect(3840, 0, 1920, 1080)},
                                    {"1366x768", QRect(5760, 0, 1366, 768)}};

QScreen* ScreenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

// The controls in the order Tab reaches them, from the source drive box on.
QStringList TabOrder(const TFrmBatsch& window) {
    QStringList names;
    QWidget* control = window.LstQuellaufwerk;
    do {
        if (control->focusPolicy() & Qt::TabFocus)
            names << control->objectName();
        control = control->nextInFocusChain();
    } while (control != window.LstQuellaufwerk);
    return names;
}

std::unique_ptr<TFrmBatsch> WindowOn(QScreen* screen) {
    auto window = std::make_unique<TFrmBatsch>(
        std::vector<controls::TDrive>{{"/", controls::TDriveType::dtFixed, "/: []"}});
    // The native window exists, and knows its screen, before the window is first shown.
    window->winId();
    window->windowHandle()->setScreen(screen);
    window->show();
    QApplication::processEvents();
    return window;
}

// A screen too small for the layout at this scale (1920 x 1080 at 200 %, 1366 x 768 at 150 % and
// 200 %) shows the whole window, title bar included, and its content scrolls to every control
// Tab reaches, in the tab order of the window that fits. On a screen where the layout fits the
// window is what it is on the large screen, pixel for pixel.
TEST(SmallScreen, ShowsTheWholeWindowAndReachesEveryControl) {
    QScreen* large = ScreenNamed("gross");
    ASSERT_NE(large, nullptr);
    auto reference = WindowOn(large);
    ASSERT_EQ(reference->size(), QSize(561, 529));
    ASSERT_EQ(reference->findChild<QScrollArea*>(), nullptr);
    const QStringList tabOrder = TabOrder(*reference);
    const QImage fitting = reference->grab().toImage();
    reference.reset();
    for (const char* name : {"1920x1080", "1366x768"}) {
        SCOPED_TRACE(name);
        QScreen* screen = ScreenNamed(name);
        ASSERT_NE(screen, nullptr);
        const QRect available = screen->availableGeometry();
        auto window = WindowOn(screen);
        const QMargins frame = FrameAllowance(window.get());
        const QSize room = available.size().shrunkBy(frame);
        const bool fits = room.width() >= 561 && room.height() >= 529;
        std::cout << name << " at " << ScreenScale() << ": " << available.width() << "x"
                  << available.height() << ", window " << window->width() << "x" << window->height()
                  << (fits ? ", fits" : ", scrolls") << "\n";
        const QRect outer = QRect(window->pos(), window->size()).marginsAdded(frame);
        EXPECT_TRUE(available.contains(outer))
            << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
        EXPECT_EQ(TabOrder(*window), tabOrder);
        auto* area = window->findChild<QScrollArea*>();
        if (fits) {
            EXPECT_EQ(area, nullptr);
            EXPECT_EQ(window->size(), QSize(561, 529));
            EXPECT_TRUE(window->grab().toImage() == fitting) << "the fitting window changed";
            continue;
        }
        ASSERT_NE(area, nullptr);
        if (std::string(name) == "1920x1080")
            EXPECT_EQ(ScreenScale(), 2) << "only 200 % is too large for 1920 x 1080";
        // Every control Tab reaches, in turn, lies whole inside the window once it has the
        // focus; the last ones lie outside before.
        int outside = 0;
        for (const QString& controlName : tabOrder) {
            auto* control = window->findChild<QWidget*>(controlName);
            ASSERT_NE(control, nullptr) << controlName.toStdString();
            const QRect before(control->mapTo(window.get(), QPoint(0, 0)), control->size());
            outside += !window->rect().contains(before);
            control->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            const QRect shown(control->mapTo(window.get(), QPoint(0, 0)), control->size());
            EXPECT_TRUE(area->viewport()->geometry().contains(shown))
                << controlName.toStdString() << " at " << shown.y() << "+" << shown.height();
        }
        EXPECT_GE(outside, 1) << "the window did not need to scroll";
    }
}

// The help and info windows on the smallest screen: inside its available area, and the close
// button reachable, scrolled to when the content is larger than the window.
TEST(SmallScreen, ShowsTheDialogsWholeWithTheirCloseButtonReachable) {
    QScreen* screen = ScreenNamed("1366x768");
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    const auto check = [&](QWidget& dialog) {
        const QMargins frame = FrameAllowance(&dialog);
        const QRect outer = QRect(dialog.pos(), dialog.size()).marginsAdded(frame);
        EXPECT_TRUE(available.contains(outer)) << outer.y() << "+" << outer.height();
        auto* close = dialog.findChild<controls::TBitBtn*>("BtnSchliesen");
        ASSERT_NE(close, nullptr);
        close->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QRect shown(close->mapTo(&dialog, QPoint(0, 0)), close->size());
        EXPECT_TRUE(dialog.rect().contains(shown)) << shown.y() << "+" << shown.height();
        std::cout << dialog.objectName().toStdString() << " at " << ScreenScale() << ": "
                  << dialog.width() << "x" << dialog.height()
                  << (dialog.findChild<QScrollArea*>() ? ", scrolls" : ", fits") << "\n";
    };
    TFrmHilfe hilfe;
    hilfe.winId();
    hilfe.windowHandle()->setScreen(screen);
    hilfe.ShowBesideMain();
    QApplication::processEvents();
    check(hilfe);
    TFrmInfo info;
    info.winId();
    info.windowHandle()->setScreen(screen);
    QTimer::singleShot(0, &info, [&] {
        check(info);
        info.BtnSchliesenClick();
    });
    info.ShowModal();
}

// A window is moved inside the area, title bar first: where it is larger than the area, its
// top-left corner stays on the screen.
TEST(PlaceInside, KeepsTheFrameOnTheScreenTitleBarFirst) {
    const QRect area(100, 50, 800, 600);
    const QMargins frame(4, 30, 4, 4);
    const struct {
        QPoint wanted;
        QSize size;
        QPoint placed;
    } cases[] = {
        {{300, 200}, {400, 300}, {300, 200}},  // fits where it is: unchanged
        {{300, -100}, {400, 300}, {300, 80}},  // title bar above the area
        {{850, 500}, {400, 300}, {496, 346}},  // past the right and bottom edges
        {{50, 10}, {900, 700}, {104, 80}},     // larger than the area: the corner on it
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceInside(c.wanted, c.size, area, frame), c.placed) << c.wanted.x();
}

}  // namespace
}  // namespace tessaro::ui

int main(int argc, char** argv) {
    // The offscreen platform's screens, from a file of its own format.
    const std::filesystem::path screens = std::filesystem::temp_directory_path() /
                                          ("tessaro-hidpi-screens-" + std::to_string(getpid()));
    {
        std::ofstream file(screens);
        file << "{\"screens\": [";
        const char* separator = "";
        for (const auto& [name, geometry] : tessaro::ui::kScreens) {
            file << separator << "{\"name\": \"" << name << "\", \"x\": " << geometry.x()
                 << ", \"y\": " << geometry.y() << ", \"width\": " << geometry.width()
                 << ", \"height\": " << geometry.height()
                 << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}";
            separator = ", ";
        }
        file << "]}\n";
    }
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str());
    QApplication application(argc, argv);
    std::filesystem::remove(screens);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
