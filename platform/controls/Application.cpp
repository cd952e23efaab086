#include "platform/controls/Application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <set>

#include "platform/system/ErrorBoxText.h"
#include "platform/system/ErrorFunnel.h"

namespace tessaro::controls {
namespace {

// Whether an event is something the user does to a window, as opposed to what the windows need
// to go on painting and answering the desktop.
bool IsUserInput(const QEvent& event) {
    switch (event.type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
            return true;
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseMove:
            // A move with a button held drags or extends a selection; a bare move only hovers.
            return static_cast<const QMouseEvent&>(event).buttons() != Qt::NoButton;
        default:
            return false;
    }
}

// Drops user input for every object of the application while installed.
class InputDropper : public QObject {
  public:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (!IsUserInput(*event))
            return false;
        // An accepted override tells the shortcut map the key is taken, so no shortcut fires;
        // the key press itself is dropped next.
        if (event->type() == QEvent::ShortcutOverride)
            event->accept();
        return true;
    }
};

int inputBlocks = 0;
InputDropper* inputDropper = nullptr;

}  // namespace

TApplication& TApplication::Instance() {
    static TApplication application;
    return application;
}

void TApplication::Guard(const std::function<void()>& handler) {
    // Whatever the handler throws, ours or a library's, becomes one German message.
    if (const auto message = RunFunnelled(handler))
        ShowErrorBox(*message);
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

TInputBlock::TInputBlock() {
    if (inputBlocks++ == 0 && qApp) {
        inputDropper = new InputDropper;
        qApp->installEventFilter(inputDropper);
    }
}

TInputBlock::~TInputBlock() {
    if (--inputBlocks == 0 && inputDropper) {
        if (qApp)
            qApp->removeEventFilter(inputDropper);
        delete inputDropper;
        inputDropper = nullptr;
    }
}

bool TInputBlock::Active() {
    return inputBlocks > 0;
}

void ConnectClick(QAbstractButton* button, std::function<void()> handler) {
    QObject::connect(button, &QAbstractButton::clicked, button, [handler = std::move(handler)] {
        if (!TInputBlock::Active())
            TApplication::Instance().Guard(handler);
    });
}

TWaitCursor::TWaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

TWaitCursor::~TWaitCursor() {
    QApplication::restoreOverrideCursor();
}

void InstallAccessibilityFactory(QAccessible::InterfaceFactory factory) {
    static std::set<QAccessible::InterfaceFactory> installed;
    if (installed.insert(factory).second)
        QAccessible::installFactory(factory);
}

}  // namespace tessaro::controls
