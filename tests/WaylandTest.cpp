// The windows as a native Wayland client: run by wayland_test.sh under a headless Weston,
// they must come up on Qt's wayland platform, be mapped (exposed) by the compositor and keep
// the layout's size. Weston leaves the frames to the client, so the program draws its own; the
// screenshots the script's Weston takes show them, and the tests read the title bars off the
// screenshots: no maximise button on the fixed-size windows (minimise and close on the main
// window, close alone on the help window, the info box and the error box), the title whole.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/controls/Application.h"
#include "platform/controls/Drives.h"
#include "platform/controls/WaylandFrame.h"
#include "platform/wayland/FrameLayout.h"
#include "ui/Hilfe.h"
#include "ui/Info.h"
#include "ui/Konvert.h"
#include "ui/Look.h"

namespace tessaro::ui {
namespace {

// A screenshot of the whole compositor output, kept as NAME.png in the script's folder, or
// nothing where the test runs without the script's Weston.
std::optional<QImage> TakeScreenshot(const QString& name) {
    const char* command = std::getenv("TESSARO_SCREENSHOT_COMMAND");
    const char* folder = std::getenv("TESSARO_SCREENSHOT_DIR");
    if (!command || !folder)
        return std::nullopt;
    // weston-screenshooter names its file by the second; each shot gets a folder of its own.
    const QDir shots(QString::fromLocal8Bit(folder));
    const QString scratch = shots.filePath(name + ".d");
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    const std::string run = "cd " + test::Quoted(scratch.toStdString()) + " && " + command;
    EXPECT_EQ(test::RunCommand(run), 0) << run;
    const QStringList taken = QDir(scratch).entryList({"*.png"}, QDir::Files);
    if (taken.size() != 1) {
        ADD_FAILURE() << "the screenshooter left " << taken.size() << " pictures";
        return std::nullopt;
    }
    const QString kept = shots.filePath(name + ".png");
    QFile::remove(kept);
    QFile::rename(QDir(scratch).filePath(taken.front()), kept);
    QDir(scratch).removeRecursively();
    return QImage(kept).convertToFormat(QImage::Format_RGB32);
}

// Where the window's content is on the screen: the compositor places the window and does not
// tell the client, so the window's own drawing is looked for in the screenshot. The window
// draws itself for the search as it is now, which may differ in a few places from the picture
// on the screen (a window without the focus draws its selection in other colours), so nine
// pixels in ten have to agree.
std::optional<QPoint> FindContent(const QImage& screen, QWidget& window) {
    const QImage content = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto agrees = [](const QRgb* wanted, const QRgb* seen, int count) {
        const int allowed = count / 10;
        int differing = 0;
        for (int i = 0; i < count; ++i)
            if (wanted[i] != seen[i] && ++differing > allowed)
                return false;
        return true;
    };
    // A row with more than one colour anchors the search; the whole window then has to agree.
    int anchor = 0;
    const auto plain = [&](int y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(content.constScanLine(y));
        return std::all_of(row, row + content.width(), [&](QRgb p) { return p == row[0]; });
    };
    while (anchor < content.height() && plain(anchor))
        ++anchor;
    if (anchor == content.height())
        return std::nullopt;
    const QRgb* wanted = reinterpret_cast<const QRgb*>(content.constScanLine(anchor));
    for (int y = anchor; y + content.height() - anchor <= screen.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x + content.width() <= screen.width(); ++x) {
            if (!agrees(wanted, row + x, content.width()))
                continue;
            const QPoint origin(x, y - anchor);
            const QImage seen = screen.copy(QRect(origin, content.size()));
            if (agrees(reinterpret_cast<const QRgb*>(content.constBits()),
                       reinterpret_cast<const QRgb*>(seen.constBits()),
                       static_cast<int>(content.sizeInBytes() / sizeof(QRgb))))
                return origin;
        }
    }
    return std::nullopt;
}

// A screenshot that shows `window`: the compositor draws a window some time after it is
// exposed, so shots are taken until one shows the window's content, for 20 s at the most (the
// last one is kept either way, for the reader to see what was there).
std::optional<QImage> Screenshot(const QString& name, QWidget& window) {
    const QDeadlineTimer deadline(20000);
    for (;;) {
        std::optional<QImage> shot = TakeScreenshot(name);
        if (!shot || FindContent(*shot, window) || deadline.hasExpired())
            return shot;
        QTest::qWait(100);
    }
}

// The marks drawn on a title bar, from left to right, each as the columns it covers: the icon,
// the title, the buttons. Marks are told apart by a gap of background wider than the space
// between two words of a title.
struct TMark {
    int left;
    int right;
    int Width() const { return right - left + 1; }
};

std::vector<TMark> TitleBarMarks(const QImage& screen, const QRect& bar) {
    const QColor background = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
    const auto inked = [&](int x) {
        // Away from the bar's rounded corners and its edges.
        for (int y = bar.top() + 4; y < bar.bottom() - 3; ++y) {
            const QColor pixel = screen.pixelColor(x, y);
            if (std::abs(pixel.red() - background.red()) +
                    std::abs(pixel.green() - background.green()) +
                    std::abs(pixel.blue() - background.blue()) >
                60)
                return true;
        }
        return false;
    };
    constexpr int kGap = 7;
    std::vector<TMark> marks;
    int blank = kGap;
    for (int x = bar.left() + 3; x < bar.right() - 2; ++x) {
        if (!inked(x)) {
            ++blank;
            continue;
        }
        if (blank >= kGap || marks.empty())
            marks.push_back({x, x});
        marks.back().right = x;
        blank = 0;
    }
    return marks;
}

// What a window's title bar shows: the marks right of its title are its buttons.
struct TTitleBar {
    int marks = 0;
    int buttons = 0;
    int titleWidth = 0;
};

std::optional<TTitleBar> ReadTitleBar(const QImage& screen, QWidget& window) {
    const std::optional<QPoint> content = FindContent(screen, window);
    if (!content)
        return std::nullopt;
    const QMargins frame = window.windowHandle()->frameMargins();
    const QRect bar(content->x() - frame.left(), content->y() - frame.top(),
                    window.width() + frame.left() + frame.right(), frame.top());
    const std::vector<TMark> marks = TitleBarMarks(screen, bar);
    TTitleBar read;
    read.marks = static_cast<int>(marks.size());
    // The window icon, then the title.
    if (marks.size() >= 2) {
        read.titleWidth = marks[1].Width();
        read.buttons = read.marks - 2;
    }
    return read;
}

// The width of a title's ink when drawn whole, in the font of title bars.
int WholeTitleWidth(const QString& title) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(frame::kTitlePixelSize);
    return QFontMetrics(font).tightBoundingRect(title).width();
}

void ExpectTitleBar(const QImage& screen, QWidget& window, int buttons, const char* what) {
    const std::optional<TTitleBar> bar = ReadTitleBar(screen, window);
    ASSERT_TRUE(bar) << what << ": not found on the screenshot";
    EXPECT_EQ(bar->buttons, buttons) << what << ": " << bar->marks << " marks on the title bar";
    // Anti-aliasing may leave the outermost columns of the ink too faint to count.
    EXPECT_GE(bar->titleWidth, WholeTitleWidth(window.windowTitle()) - 2)
        << what << ": the title \"" << window.windowTitle().toStdString() << "\" is cut";
}

// Whether Qt's plugin search path holds the program's own frame.
bool OwnFramesFolderIsSearched() {
    const QStringList paths = QCoreApplication::libraryPaths();
    return std::any_of(paths.begin(), paths.end(), [](const QString& path) {
        return QFileInfo::exists(path + "/wayland-decoration-client/libtessaro-frame.so");
    });
}

// The program's own frame is chosen where nobody chose another. The script runs the program
// again with other starting points, saying in TESSARO_TEST_FRAME which frame must then be
// named in QT_WAYLAND_DECORATION (empty: none, Qt's default).
TEST(Wayland, TheProgramsOwnFrameIsChosen) {
    if (qEnvironmentVariableIsSet("TESSARO_TEST_FRAME"))
        GTEST_SKIP() << "a run of the script's with a starting point of its own";
    EXPECT_EQ(qEnvironmentVariable("QT_WAYLAND_DECORATION").toStdString(), "tessaro");
    EXPECT_TRUE(OwnFramesFolderIsSearched());
}

TEST(Wayland, TheFrameIsTheOneExpected) {
    if (!qEnvironmentVariableIsSet("TESSARO_TEST_FRAME"))
        GTEST_SKIP() << "the script's first run";
    const QString expected = qEnvironmentVariable("TESSARO_TEST_FRAME");
    EXPECT_EQ(qEnvironmentVariable("QT_WAYLAND_DECORATION").toStdString(), expected.toStdString());
    // The program's folder is searched only where its frame is the one named.
    EXPECT_EQ(OwnFramesFolderIsSearched(), expected == "tessaro");
}

TEST(Wayland, TheMainWindowMapsWithTheLayoutsSize) {
    ASSERT_EQ(QGuiApplication::platformName(), "wayland");
    TFrmBatsch window(std::vector<controls::TDrive>{{"/", controls::TDriveType::dtFixed, "/: []"}});
    TFrmHilfe hilfe;
    TFrmInfo info;
    window.SetSecondaryWindows(&hilfe, &info);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000)) << "the compositor never mapped it";
    EXPECT_EQ(window.size(), QSize(561, 529));
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->size(), QSize(561, 529));
    // The compositor may not offer another size for a window whose minimum and maximum agree.
    EXPECT_EQ(window.windowHandle()->minimumSize(), QSize(561, 529));
    EXPECT_EQ(window.windowHandle()->maximumSize(), QSize(561, 529));

    // The first draw: minimise and close, no maximise on a window of fixed size.
    if (const std::optional<QImage> shot = Screenshot("first-draw", window))
        ExpectTitleBar(*shot, window, 2, "the main window");

    // The help window opens beside it (where the compositor puts it: a Wayland client cannot
    // place its windows) and keeps its size too. A dialog: only the close button.
    window.BtnHilfeClick();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hilfe, 20000));
    EXPECT_EQ(hilfe.size(), QSize(433, 385));
    EXPECT_EQ(hilfe.windowHandle()->transientParent(), window.windowHandle());
    if (const std::optional<QImage> shot = Screenshot("help-window", hilfe))
        ExpectTitleBar(*shot, hilfe, 1, "the help window");
    hilfe.hide();

    // The info box, modal: only the close button too. Its frame is read while it is shown,
    // as a closed window has none.
    bool infoExposed = false;
    QTimer::singleShot(0, [&] {
        infoExposed = QTest::qWaitForWindowExposed(&info, 20000);
        if (infoExposed) {
            if (const std::optional<QImage> shot = Screenshot("info-box", info))
                ExpectTitleBar(*shot, info, 1, "the info box");
        }
        info.BtnSchliesenClick();
    });
    window.BtnInfoClick();
    EXPECT_TRUE(infoExposed) << "the compositor never mapped the info box";
}

// The error box of a failed batch, as narrow as its shortest texts make it: the whole title
// "Tessaro" and the close button alone.
TEST(Wayland, TheErrorBoxShowsItsWholeTitleAndOnlyTheCloseButton) {
    ASSERT_EQ(QGuiApplication::platformName(), "wayland");
    std::optional<QImage> shot;
    QWidget* shown = nullptr;
    int shownWidth = 0;
    std::optional<TTitleBar> bar;
    QString title;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        for (int i = 0; i < 200 && !box; ++i) {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                QTest::qWait(50);
        }
        if (!box)
            return;
        shown = box;
        if (QTest::qWaitForWindowExposed(box, 20000)) {
            shownWidth = box->width();
            title = box->windowTitle();
            shot = Screenshot("error-box", *box);
            if (shot)
                bar = ReadTitleBar(*shot, *box);
        }
        box->button(QMessageBox::Ok)->click();
    });
    controls::TApplication::Instance().ShowErrorBox("JPEG-Fehler #41");
    ASSERT_NE(shown, nullptr) << "no error box came up";
    EXPECT_EQ(title, "Tessaro");
    if (!std::getenv("TESSARO_SCREENSHOT_COMMAND"))
        GTEST_SKIP() << "no screenshots without the script's Weston";
    ASSERT_TRUE(shot);
    ASSERT_TRUE(bar) << "the error box (" << shownWidth << " pixels wide) is not on the screenshot";
    EXPECT_EQ(bar->buttons, 1) << bar->marks << " marks on the title bar";
    EXPECT_GE(bar->titleWidth, WholeTitleWidth("Tessaro") - 2) << "the title is cut";
}

}  // namespace
}  // namespace tessaro::ui

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // As the program starts: its own frame, its title and icon.
    tessaro::controls::UseOwnWaylandFrame();
    QApplication::setApplicationName("Tessaro");
    tessaro::controls::TApplication::Instance().SetTitle("Tessaro");
    QApplication::setWindowIcon(tessaro::ui::ApplicationIcon());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
