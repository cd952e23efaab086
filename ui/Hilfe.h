#pragma once

// The help window: a fixed German help text beside the main window, hidden by its button and
// shown again as it was.

#include <QPlainTextEdit>
#include <QWidget>

#include "platform/controls/BitBtn.h"

namespace tessaro::ui {

class TFrmHilfe : public QWidget {
  public:
    TFrmHilfe();

    // Shows the window (the first time at its designed place) or brings it to the front.
    void ShowBesideMain();
    void BtnSchliesenClick();
    // The main window this one belongs to, for the window manager.
    void SetOwner(QWidget* owner) { owner_ = owner; }

    // The help text, twelve lines.
    static QString HelpText();

    QPlainTextEdit* EdtHilfe;
    controls::TBitBtn* BtnSchliesen;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool shownBefore_ = false;
    QWidget* owner_ = nullptr;
};

}  // namespace tessaro::ui
