// Tessaro's start-up: the application object, the main window, then the hidden help and info
// windows, and the message loop until the main window closes.

#include <QApplication>
#include <QScreen>
#include <filesystem>
#include <vector>

#include "platform/controls/Application.h"
#include "platform/controls/Drives.h"
#include "platform/graphics/MemoryBudget.h"
#include "platform/system/TerminationCleanup.h"
#include "ui/Hilfe.h"
#include "ui/Info.h"
#include "ui/Konvert.h"
#include "ui/Look.h"

namespace {

// Files named on the command line (a file manager's "Open with" passes them, as the desktop
// entry's %F asks) are selected in the window; nothing is converted until a button is pressed.
// Qt has taken its own options out of argv by now.
void HandOverCommandLineFiles(tessaro::ui::TFrmBatsch& window, int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i)
        files.emplace_back(argv[i]);
    if (!files.empty())
        window.HandOverFiles(files);
}

}  // namespace

int main(int argc, char** argv) {
    // A batch ended by SIGTERM, SIGINT or SIGHUP leaves no hidden file in the target folder.
    tessaro::InstallTerminationCleanup();
    tessaro::ConfigureProcessMemory();
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName("example.tessaro.Tessaro");
    QApplication::setApplicationName("Tessaro");
    tessaro::controls::TApplication::Instance().SetTitle("Tessaro");

    QApplication::setWindowIcon(tessaro::ui::ApplicationIcon());
    // Qt's own texts (context menus, accessible actions) in German like the program's.
    tessaro::controls::LoadGermanToolkitTexts();

    tessaro::ui::TFrmBatsch frmBatsch(tessaro::controls::SystemDrives());
    // Screens of 8 bits per pixel or fewer get JPEG pictures reduced to a palette.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->depth() <= 8)
        frmBatsch.SetJpegPixelFormat(tessaro::TJPEGPixelFormat::jf8Bit);
    tessaro::ui::TFrmHilfe frmHilfe;
    tessaro::ui::TFrmInfo frmInfo;
    frmBatsch.SetSecondaryWindows(&frmHilfe, &frmInfo);
    tessaro::controls::TApplication::Instance().SetMainWindow(&frmBatsch);
    HandOverCommandLineFiles(frmBatsch, argc, argv);
    // Sticks and cards come and go while the window is open.
    frmBatsch.FollowDrives(tessaro::controls::SystemDrives);

    frmBatsch.show();
    frmBatsch.LstQuellaufwerk->setFocus();
    return QApplication::exec();
}
