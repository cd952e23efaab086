#pragma once

// The info box: name, version, year, team and contact, shown modally.

#include <QDialog>
#include <QLabel>

#include "ui/Dialog.h"

namespace tessaro::ui {

class TFrmInfo : public TDialog<QDialog> {
  public:
    TFrmInfo();

    // Shows the box modally (the first time centred on the screen, later where it was) and
    // returns once it is closed; the result is always "cancel".
    int ShowModal();
    void BtnSchliesenClick() override;

    QLabel* LblProgramm;
    QLabel* LblAutor;
    QLabel* LblKontakt;
};

}  // namespace tessaro::ui
