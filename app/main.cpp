// Tessaro's start-up: the application object, the main window, then the hidden help and info
// windows, and the message loop until the main window closes.

#include <QApplication>
#include <QScreen>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/controls/Application.h"
#include "platform/controls/Drives.h"
#include "platform/system/ProcessMemory.h"
#include "platform/system/StandardStreams.h"
#include "platform/system/TerminationCleanup.h"
#include "ui/Hilfe.h"
#include "ui/Info.h"
#include "ui/Konvert.h"
#include "ui/Look.h"

namespace {

// The status of a start refused for the user's settings, as tessaro-batch has it.
constexpr int kExitUsage = 2;

// The process's memory limit from TESSARO_MEMORY_LIMIT_MIB. A value the program cannot keep is
// shown in the error box, before the window opens; nothing then.
std::optional<std::uint64_t> MemoryLimitOrErrorBox() {
    const std::optional<std::uint64_t> limit = tessaro::MemoryLimitFromEnvironment();
    if (!limit)
        tessaro::controls::TApplication::Instance().ShowErrorBox(tessaro::MemoryLimitUsage());
    return limit;
}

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
    // Before anything opens a file: closed standard descriptors on /dev/null, no SIGPIPE.
    tessaro::GuardStandardStreams();
    // A batch ended by SIGTERM, SIGINT or SIGHUP leaves no hidden file in the target folder.
    tessaro::InstallTerminationCleanup();
    tessaro::ConfigureAllocator();
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName("example.tessaro.Tessaro");
    QApplication::setApplicationName("Tessaro");
    tessaro::controls::TApplication::Instance().SetTitle("Tessaro");

    QApplication::setWindowIcon(tessaro::ui::ApplicationIcon());
    // Qt's own texts (context menus, accessible actions) in German like the program's.
    tessaro::controls::LoadGermanToolkitTexts();
    const std::optional<std::uint64_t> memoryLimit = MemoryLimitOrErrorBox();
    if (!memoryLimit)
        return kExitUsage;
    tessaro::TProcessMemory memory(*memoryLimit);

    tessaro::ui::TFrmBatsch frmBatsch(tessaro::controls::SystemDrives());
    // Screens of 8 bits per pixel or fewer get JPEG pictures reduced to a palette.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->depth() <= 8)
        frmBatsch.SetJpegPixelFormat(tessaro::TJPEGPixelFormat::jf8Bit);
    frmBatsch.SetProcessMemory(&memory);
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
