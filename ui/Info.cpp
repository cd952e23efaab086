#include "ui/Info.h"

#ifndef TESSARO_VERSION_MAJOR
#error "TESSARO_VERSION_MAJOR must be defined by the build"
#endif

namespace tessaro::ui {
namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int top) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(8, top, 209, 17);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

}  // namespace

TFrmInfo::TFrmInfo() : TDialog("FrmInfo", "Info", QSize(353, 97)) {
    setModal(true);

    // The version is the build's (the project's major version), so this box, the package and
    // the manual pages never disagree.
    LblProgramm = MakeLabel(this, "LblProgramm", "Tessaro " TESSARO_VERSION_MAJOR, 8);
    LblAutor = MakeLabel(this, "LblAutor", "2026 Tessaro-Team", 40);
    LblKontakt = MakeLabel(this, "LblKontakt", "kontakt@tessaro.example", 72);

    AddCloseButton(QRect(224, 8, 121, 33));
}

int TFrmInfo::ShowModal() {
    if (PrepareToShow()) {
        MoveInside(Available().center() - QPoint(width() / 2, height() / 2));
    }
    setWindowModality(Qt::ApplicationModal);
    BtnSchliesen->setFocus();
    // The normal arrow, whatever the application shows elsewhere.
    setCursor(Qt::ArrowCursor);
    return exec();
}

void TFrmInfo::BtnSchliesenClick() {
    done(QDialog::Rejected);
}

}  // namespace tessaro::ui
