#pragma once

// What the help and info windows share: a fixed dialog frame in the design font, a close
// button "Schließen", an owner for the window manager, and Escape closing neither.

#include <QKeyEvent>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

#include "platform/controls/Application.h"
#include "platform/controls/BitBtn.h"
#include "ui/Look.h"

namespace tessaro::ui {

// `Window` is the Qt class the dialog is made of: a plain widget for the help window, which
// stays open beside the main window, QDialog for the modal info box.
template <class Window>
class TDialog : public Window {
  public:
    // The main window this one belongs to, for the window manager.
    void SetOwner(QWidget* owner) { owner_ = owner; }
    virtual void BtnSchliesenClick() = 0;

    controls::TBitBtn* BtnSchliesen = nullptr;

  protected:
    TDialog(const char* name, const QString& title, QSize size)
        : Window(nullptr, DialogFrameFlags()) {
        this->setObjectName(name);
        this->setWindowTitle(title);
        this->setFont(DesignFont());
        this->setFixedSize(size);
    }

    // Makes the close button at `bounds`; called where the window's controls are made, so
    // the children keep the order assistive tools list them in.
    void AddCloseButton(const QRect& bounds) {
        BtnSchliesen = MakeCloseButton(this, bounds);
        BtnSchliesen->setAccessibleName("Schließen");
        controls::ConnectClick(BtnSchliesen, [this] { BtnSchliesenClick(); });
    }

    // Tells the window manager the owner before showing; true the first time, when the
    // window goes to its first place. The first time, a screen too small for the window's
    // layout gets its content in a scroll area, as the main window does.
    bool PrepareToShow() {
        MakeTransientFor(this, owner_);
        const bool first = !shownBefore_;
        shownBefore_ = true;
        if (first)
            ScrollWhereTooLarge(this, Available(), FrameAllowance(this));
        return first;
    }

    // Moves the window to `wanted`, its own corner, or as near to it as keeps the window and
    // its frame inside the screen's available area.
    void MoveInside(QPoint wanted) {
        this->move(PlaceInside(wanted, this->size(), Available(), FrameAllowance(this)));
    }

    // The available area of the screen the window is on.
    QRect Available() const {
        const QScreen* screen = this->screen();
        return screen ? screen->availableGeometry() : QRect();
    }

    void keyPressEvent(QKeyEvent* event) override {
        // Escape closes neither window; everything else goes its normal way (Enter clicks the
        // focused close button).
        if (event->key() == Qt::Key_Escape)
            return;
        Window::keyPressEvent(event);
    }

  private:
    bool shownBefore_ = false;
    QWidget* owner_ = nullptr;
};

}  // namespace tessaro::ui
