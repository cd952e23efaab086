// The main window as a native Wayland client: run by wayland_test.sh under a headless Weston,
// it must come up on Qt's wayland platform, be mapped (exposed) by the compositor and keep the
// layout's size. The script takes a screenshot of the first draw beside it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "platform/controls/Drives.h"
#include "ui/Hilfe.h"
#include "ui/Info.h"
#include "ui/Konvert.h"

namespace tessaro::ui {
namespace {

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

    // A screenshot of the first draw, taken while the window is up.
    if (const char* command = std::getenv("TESSARO_SCREENSHOT_COMMAND")) {
        QTest::qWait(500);
        EXPECT_EQ(test::RunCommand(command), 0) << command;
    }

    // The help window opens beside it (where the compositor puts it: a Wayland client cannot
    // place its windows) and keeps its size too.
    window.BtnHilfeClick();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hilfe, 20000));
    EXPECT_EQ(hilfe.size(), QSize(433, 385));
    EXPECT_EQ(hilfe.windowHandle()->transientParent(), window.windowHandle());
    hilfe.hide();
}

}  // namespace
}  // namespace tessaro::ui

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
