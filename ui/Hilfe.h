#pragma once

// The help window: a fixed German help text beside the main window, hidden by its button and
// shown again as it was.

#include <QPlainTextEdit>
#include <QWidget>

#include "ui/Dialog.h"

namespace tessaro::ui {

class TFrmHilfe : public TDialog<QWidget> {
  public:
    TFrmHilfe();

    // Shows the window (the first time at its designed place) or brings it to the front.
    void ShowBesideMain();
    void BtnSchliesenClick() override;

    // The help text, twelve lines.
    static QString HelpText();

    QPlainTextEdit* EdtHilfe;

  private:
    // Narrows the memo's font until every line of the help text fits its width.
    void FitLinesToMemo();
};

}  // namespace tessaro::ui
