#pragma once

// The application object: its title, the guard every event handler runs in, the standard
// error box, and the application-wide cursor.

#include <QAccessible>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QAbstractButton;
class QWidget;

namespace tessaro::controls {

class TInputBlocking;

class TApplication {
  public:
    static TApplication& Instance();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void SetTitle(const QString& title) { title_ = title; }

    // Runs an event handler. An exception that ends it is shown in the standard error box and
    // the program carries on; nothing the handler did before is undone.
    void Guard(const std::function<void()>& handler);

    // The standard error box: the message with the error box's full stop and the title as
    // its caption, handed to the error box's presenter.
    void ShowErrorBox(const std::string& message);

    // What shows a box's text and caption, the error box's as the notice box's. The standard
    // error box has the stop icon and one OK button, with all other windows disabled while it
    // is open; tests put in one that records them. An empty presenter puts the standard one back.
    using TBoxPresenter = std::function<void(const QString& text, const QString& caption)>;
    void SetErrorBoxPresenter(TBoxPresenter presenter);

    // A box that tells the user something beyond the design's error box: `text` under
    // `caption`, with the warning icon and one OK button, all other windows disabled while it
    // is open. Tests put in a presenter that records it, as for the error box.
    void ShowNoticeBox(const QString& text, const QString& caption);
    void SetNoticeBoxPresenter(TBoxPresenter presenter);

    // The window the error box belongs to when no window of the program is active, so the
    // window manager still keeps the box above the program's window.
    void SetMainWindow(QWidget* window) { mainWindow_ = window; }

    // The state of the input blocks (TInputBlock) of this application.
    TInputBlocking& InputBlocking() { return *inputBlocking_; }

  private:
    TApplication();
    void ShowStandardErrorBox(const QString& text, const QString& caption);

    QString title_;
    TBoxPresenter errorBoxPresenter_;
    TBoxPresenter noticeBoxPresenter_;
    QWidget* mainWindow_ = nullptr;
    std::unique_ptr<TInputBlocking> inputBlocking_;
};

// The application-wide wait cursor over every window for as long as it lives. Made and ended on
// the window thread, so the cursor is normal again however the work it covers ends.
class TWaitCursor {
  public:
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// While one lives, user input to every window of the application acts on nothing: keys,
// shortcuts, mouse buttons, wheel, drag and drop, context menus, touch and tablet events are
// dropped, not held back to be replayed later. Painting, expose, resize and the desktop's close
// request go on. Assistive tools reach the controls past the event queue, so while a block
// lives the lists take no selection, the program's own accessible actions do nothing, and the
// focus each window had is given back when the block ends. Blocks may nest; input flows again
// when the last one ends.
class TInputBlock {
  public:
    TInputBlock();
    ~TInputBlock();
    TInputBlock(const TInputBlock&) = delete;
    TInputBlock& operator=(const TInputBlock&) = delete;

    static bool Active();
};

// Runs `handler` in the application's guard whenever `button` is clicked. A click that arrives
// while input is blocked (a mnemonic's delayed click fires from a timer, not as input) does
// nothing.
void ConnectClick(QAbstractButton* button, std::function<void()> handler);

// Loads Qt's own German texts (context menus, the names of accessible actions, standard
// buttons), so that nothing the toolkit draws itself is English. Returns whether they were
// found.
bool LoadGermanToolkitTexts();

// Registers a factory of accessibility interfaces for the program's own controls, once however
// many controls ask for it.
void InstallAccessibilityFactory(QAccessible::InterfaceFactory factory);

}  // namespace tessaro::controls
