// Tessaro's start-up: the application object, the main window, then the hidden help and info
// windows, and the message loop until the main window closes.

#include <QApplication>
#include <QScreen>

#include "platform/controls/Application.h"
#include "platform/controls/Drives.h"
#include "platform/graphics/MemoryBudget.h"
#include "platform/system/TerminationCleanup.h"
#include "ui/Hilfe.h"
#include "ui/Info.h"
#include "ui/Konvert.h"
#include "ui/Look.h"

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

    frmBatsch.show();
    frmBatsch.LstQuellaufwerk->setFocus();
    return QApplication::exec();
}
