#pragma once

// The info box: name, version, year, team and contact, shown modally.

#include <QDialog>
#include <QLabel>

#include "platform/controls/BitBtn.h"

namespace tessaro::ui {

class TFrmInfo : public QDialog {
  public:
    TFrmInfo();

    // Shows the box modally (the first time centred on the screen, later where it was) and
    // returns once it is closed; the result is always "cancel".
    int ShowModal();
    void BtnSchliesenClick();
    // The main window this one belongs to, for the window manager.
    void SetOwner(QWidget* owner) { owner_ = owner; }

    QLabel* LblProgramm;
    QLabel* LblAutor;
    QLabel* LblKontakt;
    controls::TBitBtn* BtnSchliesen;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool shownBefore_ = false;
    QWidget* owner_ = nullptr;
};

}  // namespace tessaro::ui
