// The program's own window frame for Wayland, as geometry: which buttons a window gets from its
// flags and size limits, where the buttons and the title go. The frame itself is drawn only
// under a Wayland compositor (wayland_window); the rules it draws by are checked here on any
// platform, with the program's real windows among the cases.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QWindow>
#include <string>
#include <vector>

#include "platform/controls/Drives.h"
#include "platform/controls/WaylandFrame.h"
#include "platform/wayland/FrameLayout.h"
#include "ui/Hilfe.h"
#include "ui/Info.h"
#include "ui/Konvert.h"

namespace tessaro::frame {
namespace {

constexpr QSize kFixed(300, 200);
constexpr QSize kAnySize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

TEST(FrameButtons, FollowTheHintsAndTheSizeLimits) {
    const Qt::WindowFlags mainWindow = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                       Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                       Qt::WindowCloseButtonHint;
    const Qt::WindowFlags messageBox = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                                       Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                       Qt::WindowCloseButtonHint;
    struct TCase {
        const char* what;
        Qt::WindowFlags flags;
        QSize minimum;
        QSize maximum;
        bool minimise;
        bool maximise;
    };
    const std::vector<TCase> cases = {
        {"a fixed main window that asks for minimise", mainWindow, kFixed, kFixed, true, false},
        {"a fixed window that asks for maximise too", mainWindow | Qt::WindowMaximizeButtonHint,
         kFixed, kFixed, true, false},
        {"a resizable window that asks for maximise", mainWindow | Qt::WindowMaximizeButtonHint,
         QSize(0, 0), kAnySize, true, true},
        {"a window fixed in one direction only", mainWindow | Qt::WindowMaximizeButtonHint,
         QSize(300, 0), QSize(300, QWIDGETSIZE_MAX), true, true},
        {"a resizable window that does not ask for maximise", mainWindow, QSize(0, 0), kAnySize,
         true, false},
        {"a message box", messageBox, kFixed, kFixed, false, false},
        {"a window that asks for nothing", Qt::Window, QSize(0, 0), kAnySize, true, true},
        {"a fixed window that asks for nothing", Qt::Window, kFixed, kFixed, true, false},
        {"a dialog that asks for nothing", Qt::Dialog, QSize(0, 0), kAnySize, false, false},
        {"a tool window that asks for nothing", Qt::Tool, QSize(0, 0), kAnySize, false, false},
        {"a dialog with a title alone", Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint,
         kFixed, kFixed, false, false},
    };
    for (const TCase& c : cases) {
        const TFrameButtons buttons = ButtonsFor(c.flags, c.minimum, c.maximum);
        EXPECT_EQ(buttons.minimise, c.minimise) << c.what;
        EXPECT_EQ(buttons.maximise, c.maximise) << c.what;
    }
}

// The program's own windows as they are made: none can be maximised, only the main window can
// be minimised.
TEST(FrameButtons, OfTheProgramsWindows) {
    ui::TFrmBatsch main(
        std::vector<controls::TDrive>{{"/", controls::TDriveType::dtFixed, "/: []"}});
    ui::TFrmHilfe hilfe;
    ui::TFrmInfo info;
    QMessageBox box(QMessageBox::Critical, "Tessaro", "JPEG-Fehler #41.", QMessageBox::Ok);
    struct TCase {
        const char* what;
        QWidget* window;
        bool minimise;
    };
    for (const TCase& c : {TCase{"main window", &main, true}, TCase{"help window", &hilfe, false},
                           TCase{"info box", &info, false}, TCase{"error box", &box, false}}) {
        // The box takes its fixed size from its texts once it is laid out.
        c.window->ensurePolished();
        c.window->adjustSize();
        c.window->winId();
        const QWindow* window = c.window->windowHandle();
        ASSERT_NE(window, nullptr) << c.what;
        const TFrameButtons buttons =
            ButtonsFor(window->flags(), window->minimumSize(), window->maximumSize());
        EXPECT_EQ(buttons.minimise, c.minimise) << c.what;
        EXPECT_FALSE(buttons.maximise) << c.what;
    }
}

TEST(FrameLayout, ButtonsSitAtTheRightWithoutGapsForMissingOnes) {
    const QSize frame(567, 562);
    const TFrameLayout all = LayOutFrame(frame, {true, true}, true, 50);
    const TFrameLayout closeAlone = LayOutFrame(frame, {false, false}, true, 50);
    const TFrameLayout noMaximise = LayOutFrame(frame, {true, false}, true, 50);
    for (const TFrameLayout* layout : {&all, &closeAlone, &noMaximise}) {
        EXPECT_EQ(layout->close.right(), frame.width() - 9);
        EXPECT_EQ(layout->close.size(), QSize(18, 18));
        EXPECT_EQ(layout->close.top(), 6);
    }
    EXPECT_EQ(all.maximise.right() + 6, all.close.left());
    EXPECT_EQ(all.minimise.right() + 6, all.maximise.left());
    EXPECT_TRUE(closeAlone.maximise.isEmpty());
    EXPECT_TRUE(closeAlone.minimise.isEmpty());
    // Minimise takes the place beside close that maximise leaves.
    EXPECT_TRUE(noMaximise.maximise.isEmpty());
    EXPECT_EQ(noMaximise.minimise, all.maximise);
}

TEST(FrameLayout, TheTitleIsWholeWhereverTheBarHasRoomForIt) {
    struct TCase {
        const char* what;
        int frameWidth;
        TFrameButtons buttons;
        bool icon;
        int titleWidth;
    };
    const std::vector<TCase> cases = {
        {"the main window", 567, {true, false}, true, 51},
        // The error box of a short message is 175 pixels wide: "Tessaro" fits beside the icon
        // and the close button even where Qt's own frame cut it.
        {"a narrow error box", 181, {false, false}, true, 51},
        {"a title wider than the middle of the bar", 181, {false, false}, true, 110},
        {"a title filling the room exactly", 181, {false, false}, true, 115},
        {"no icon", 181, {false, false}, false, 140},
        {"all three buttons", 240, {true, true}, true, 60},
    };
    for (const TCase& c : cases) {
        const TFrameLayout layout =
            LayOutFrame(QSize(c.frameWidth, 100), c.buttons, c.icon, c.titleWidth);
        EXPECT_FALSE(layout.titleCut) << c.what;
        EXPECT_EQ(layout.title.width(), c.titleWidth) << c.what;
        const int leftLimit = c.icon ? layout.icon.right() + 6 : 8;
        EXPECT_GE(layout.title.left(), leftLimit) << c.what;
        const QRect& firstButton = !layout.minimise.isEmpty()   ? layout.minimise
                                   : !layout.maximise.isEmpty() ? layout.maximise
                                                                : layout.close;
        EXPECT_LE(layout.title.right() + 6, firstButton.left()) << c.what;
        EXPECT_EQ(layout.title.top(), 0) << c.what;
        EXPECT_EQ(layout.title.height(), FrameMargins().top()) << c.what;
    }
    // Where it fits in the middle, it is centred over the whole bar.
    const TFrameLayout wide = LayOutFrame(QSize(567, 100), {true, false}, true, 51);
    EXPECT_EQ(wide.title.left(), (567 - 51) / 2);
}

TEST(FrameLayout, OnlyATitleWiderThanTheRoomIsCut) {
    // 181 wide: the room runs from the icon's right (30) plus 5 to the close button's left
    // (155) less 5.
    const TFrameLayout cut = LayOutFrame(QSize(181, 100), {false, false}, true, 116);
    EXPECT_TRUE(cut.titleCut);
    EXPECT_EQ(cut.title.left(), 35);
    EXPECT_EQ(cut.title.width(), 115);
    // Too narrow for any title: nothing is drawn, nothing overlaps.
    const TFrameLayout none = LayOutFrame(QSize(40, 100), {false, false}, true, 50);
    EXPECT_TRUE(none.titleCut);
    EXPECT_EQ(none.title.width(), 0);
}

TEST(FrameMargins, AreThoseOfQtsOwnFrame) {
    // A window takes the same room on the screen with either frame.
    EXPECT_EQ(FrameMargins(), QMargins(3, 30, 3, 3));
}

// Off Wayland nothing changes: no frame is chosen, Qt's plugin search path is as it was.
TEST(WaylandFrame, ChangesNothingOnOtherPlatforms) {
    ASSERT_NE(QGuiApplication::platformName(), "wayland");
    const QStringList before = QCoreApplication::libraryPaths();
    qunsetenv("QT_WAYLAND_DECORATION");
    controls::UseOwnWaylandFrame();
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_WAYLAND_DECORATION"));
    EXPECT_EQ(QCoreApplication::libraryPaths(), before);
}

// The program's frame is private Qt interface: chosen only on the QtWaylandClient it was built
// against; a user's choice of another frame stands, a user's choice of this one where it does
// not fit is set aside and said.
TEST(WaylandFrame, IsChosenOnlyOnTheQtItWasBuiltFor) {
    struct TCase {
        const char* what;
        const char* users;
        const char* builtFor;
        const char* running;
        bool useOwn;
        bool dropUsers;
    };
    const std::vector<TCase> cases = {
        {"no choice, the same version", "", "6.4.2", "6.4.2", true, false},
        {"the user's choice of this frame, the same version", "tessaro", "6.8.2", "6.8.2", true,
         false},
        {"another frame, the same version", "bradient", "6.4.2", "6.4.2", false, false},
        {"another frame, another version", "bradient", "6.4.2", "6.8.2", false, false},
        {"no choice, another version", "", "6.4.2", "6.8.2", false, false},
        {"no choice, another patch release", "", "6.8.2", "6.8.3", false, false},
        {"no choice, no plugin", "", "", "6.4.2", false, false},
        {"no choice, the library unknown", "", "6.4.2", "", false, false},
        {"the user's choice of this frame, another version", "tessaro", "6.4.2", "6.8.2", false,
         true},
        {"the user's choice of this frame, no plugin", "tessaro", "", "6.4.2", false, true},
        {"the user's choice of this frame, the library unknown", "tessaro", "6.4.2", "", false,
         true},
    };
    for (const TCase& c : cases) {
        const controls::TWaylandFrameChoice choice =
            controls::ChooseWaylandFrame(c.users, c.builtFor, c.running);
        EXPECT_EQ(choice.useOwn, c.useOwn) << c.what;
        EXPECT_EQ(choice.dropUsers, c.dropUsers) << c.what;
        // Only what is set aside is said; it names the variable and, with a plugin, the
        // versions that differ.
        EXPECT_EQ(choice.message.isEmpty(), !c.dropUsers) << c.what;
        if (c.dropUsers) {
            EXPECT_TRUE(choice.message.contains("QT_WAYLAND_DECORATION=tessaro")) << c.what;
        }
        if (c.dropUsers && *c.builtFor) {
            EXPECT_TRUE(choice.message.contains(c.builtFor)) << c.what;
            EXPECT_TRUE(choice.message.contains(c.running)) << c.what;
        }
    }
}

}  // namespace
}  // namespace tessaro::frame

int main(int argc, char** argv) {
    // The rules hold on any platform; the tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
