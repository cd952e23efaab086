#include "platform/controls/Application.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>

#include "platform/system/ErrorBoxText.h"
#include "platform/system/Exception.h"

namespace tessaro::controls {

TApplication& TApplication::Instance() {
    static TApplication application;
    return application;
}

void TApplication::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const Exception& e) {
        ShowErrorBox(e.Message());
    } catch (const std::bad_alloc&) {
        ShowErrorBox(EWin32Error(kErrorNotEnoughMemory).Message());
    } catch (const std::exception& e) {
        // Not one of ours (a library's own error): shown all the same, the program carries on.
        ShowErrorBox(e.what());
    }
}

void TApplication::ShowErrorBox(const std::string& message) {
    const QString text = QString::fromStdString(ErrorBoxText(message));
    if (errorBoxHandler_) {
        errorBoxHandler_(text, title_);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Application-modal: every other window is disabled while the box is open.
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

TWaitCursor::TWaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

TWaitCursor::~TWaitCursor() {
    QApplication::restoreOverrideCursor();
}

}  // namespace tessaro::controls
