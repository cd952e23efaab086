#include "platform/controls/Application.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTranslator>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>
#include <vector>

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
class TInputDropper : public QObject {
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

}  // namespace

// What the input blocks of the application share: how many live, the filter that drops input
// while any does, and what a block takes from the controls that assistive tools reach
// directly, to give back when it ends: the selection mode of every list and the focus of every
// window.
class TInputBlocking {
  public:
    void Begin() {
        if (blocks_++ == 0 && qApp) {
            dropper_ = std::make_unique<TInputDropper>();
            qApp->installEventFilter(dropper_.get());
            HoldAssistiveInput();
        }
    }
    void End() {
        if (--blocks_ == 0 && dropper_) {
            if (qApp)
                qApp->removeEventFilter(dropper_.get());
            dropper_.reset();
            ReleaseAssistiveInput();
        }
    }
    bool Active() const { return blocks_ > 0; }

  private:
    void HoldAssistiveInput() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            heldFocus_.emplace_back(window, window->focusWidget());
            for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
                // Qt's accessible lists select and toggle their items only in a selecting mode.
                heldSelectionModes_.emplace_back(view, view->selectionMode());
                view->setSelectionMode(QAbstractItemView::NoSelection);
            }
        }
    }
    void ReleaseAssistiveInput() {
        for (auto& [view, mode] : heldSelectionModes_)
            if (view)
                view->setSelectionMode(mode);
        heldSelectionModes_.clear();
        for (auto& [window, focus] : heldFocus_)
            if (window && focus && window->focusWidget() != focus)
                focus->setFocus(Qt::OtherFocusReason);
        heldFocus_.clear();
    }

    int blocks_ = 0;
    std::unique_ptr<TInputDropper> dropper_;
    std::vector<std::pair<QPointer<QAbstractItemView>, QAbstractItemView::SelectionMode>>
        heldSelectionModes_;
    std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> heldFocus_;
};

TApplication& TApplication::Instance() {
    static TApplication application;
    return application;
}

TApplication::TApplication() : inputBlocking_(std::make_unique<TInputBlocking>()) {}

TApplication::~TApplication() = default;

void TApplication::SetErrorBoxPresenter(TBoxPresenter presenter) {
    errorBoxPresenter_ = std::move(presenter);
}

void TApplication::Guard(const std::function<void()>& handler) {
    // Whatever the handler throws, ours or a library's, becomes one German message.
    if (const auto message = RunFunnelled(handler))
        ShowErrorBox(*message);
}

void TApplication::ShowErrorBox(const std::string& message) {
    const QString text = QString::fromStdString(ErrorBoxText(message));
    if (errorBoxPresenter_)
        errorBoxPresenter_(text, title_);
    else
        ShowStandardErrorBox(text, title_);
}

void TApplication::SetNoticeBoxPresenter(TBoxPresenter presenter) {
    noticeBoxPresenter_ = std::move(presenter);
}

void TApplication::ShowNoticeBox(const QString& text, const QString& caption) {
    if (noticeBoxPresenter_) {
        noticeBoxPresenter_(text, caption);
        return;
    }
    QWidget* owner = QApplication::activeWindow();
    if (!owner && mainWindow_ && mainWindow_->isVisible())
        owner = mainWindow_;
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void TApplication::ShowStandardErrorBox(const QString& text, const QString& caption) {
    QWidget* owner = QApplication::activeWindow();
    if (!owner && mainWindow_ && mainWindow_->isVisible())
        owner = mainWindow_;
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
    // Application-modal: every other window is disabled while the box is open.
    box.setWindowModality(Qt::ApplicationModal);
    // The box's only button answers Escape and the close button too, so whatever the user does
    // to dismiss it returns OK. Anything else means the box went without being seen to the end:
    // the application was told to quit, or the window system took the window away. The message
    // then goes to standard error, so a failure is never lost without a trace.
    if (box.exec() != QMessageBox::Ok) {
        const QByteArray line = (caption + ": " + text + '\n').toLocal8Bit();
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        std::fflush(stderr);
    }
}

TInputBlock::TInputBlock() {
    TApplication::Instance().InputBlocking().Begin();
}

TInputBlock::~TInputBlock() {
    TApplication::Instance().InputBlocking().End();
}

bool TInputBlock::Active() {
    return TApplication::Instance().InputBlocking().Active();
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

bool LoadGermanToolkitTexts() {
    // German whatever the user's locale: every text of the program itself is German, and a
    // context menu in another language beside them would be the odd one out.
    static QTranslator* translator = nullptr;
    if (translator)
        return true;
    auto* loaded = new QTranslator(qApp);
    if (!loaded->load(QLocale(QLocale::German, QLocale::Germany), "qtbase", "_",
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete loaded;
        return false;
    }
    QCoreApplication::installTranslator(loaded);
    translator = loaded;
    return true;
}

void InstallAccessibilityFactory(QAccessible::InterfaceFactory factory) {
    static std::set<QAccessible::InterfaceFactory> installed;
    if (installed.insert(factory).second)
        QAccessible::installFactory(factory);
}

}  // namespace tessaro::controls
