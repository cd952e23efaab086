// Tessaro's start-up: the application object, the main window, then the hidden help and info
// windows, and the message loop until the main window closes.

#include <unistd.h>
#include <QApplication>
#include <QScreen>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/controls/Application.h"
#include "platform/controls/Drives.h"
#include "platform/controls/WaylandFrame.h"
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
// Those that cannot be selected are said on standard error and, once the window is up, in a
// box.
void HandOverCommandLineFiles(tessaro::ui::TFrmBatsch& window, int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i)
        files.emplace_back(argv[i]);
    if (!files.empty())
        window.SayLeftOut(window.HandOverFiles(files));
}

// Once the start folder is read and the names on the command line are resolved, nothing needs
// the working directory any more: every path the window holds is absolute. Left where the
// program was started (a card's folder, as file managers and terminals start programs), it
// would hold that file system busy and the stick could not be ejected. The root is where
// daemons stand for the same reason; it is never unmounted.
void LeaveStartFolder() {
    if (chdir("/") != 0) {
        const std::string line =
            std::string("tessaro: Arbeitsverzeichnis bleibt: ") + std::strerror(errno) + '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

// GTK, which the desktop's platform theme (Qt's gtk3 theme under GNOME) loads into the
// process, would register the process with the accessibility bus a second time, as an
// application without windows beside Qt's own. Screen readers then list the program twice.
// Qt's bridge serves all the windows; GTK's is told to stay away.
void KeepOneAccessibilityBridge() {
    qputenv("NO_AT_BRIDGE", "1");
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file: closed standard descriptors on /dev/null, no SIGPIPE.
    tessaro::GuardStandardStreams();
    // A batch ended by SIGTERM, SIGINT or SIGHUP leaves no hidden file in the target folder.
    tessaro::InstallTerminationCleanup();
    tessaro::ConfigureAllocator();
    KeepOneAccessibilityBridge();
    QApplication application(argc, argv);
    // Before the first window, which may already be the error box below.
    tessaro::controls::UseOwnWaylandFrame();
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
        frmBatsch.SetScreenDepth(tessaro::conversion::TScreenDepth::Palette);
    frmBatsch.SetProcessMemory(&memory);
    tessaro::ui::TFrmHilfe frmHilfe;
    tessaro::ui::TFrmInfo frmInfo;
    frmBatsch.SetSecondaryWindows(&frmHilfe, &frmInfo);
    tessaro::controls::TApplication::Instance().SetMainWindow(&frmBatsch);
    HandOverCommandLineFiles(frmBatsch, argc, argv);
    LeaveStartFolder();
    // Sticks and cards come and go while the window is open.
    frmBatsch.FollowDrives(tessaro::controls::SystemDrives);

    frmBatsch.show();
    frmBatsch.LstQuellaufwerk->setFocus();
    return QApplication::exec();
}
