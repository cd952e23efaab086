#include "ui/Hilfe.h"

#include <QKeyEvent>
#include <QScrollBar>

#include "platform/controls/Application.h"
#include "ui/Look.h"

namespace tessaro::ui {

TFrmHilfe::TFrmHilfe() : QWidget(nullptr, DialogFrameFlags()) {
    setObjectName("FrmHilfe");
    InstallWindowAccessibility();
    setWindowTitle("Hilfe");
    setFont(DesignFont());
    setFixedSize(433, 385);

    EdtHilfe = new QPlainTextEdit(this);
    EdtHilfe->setObjectName("EdtHilfe");
    EdtHilfe->setGeometry(8, 8, 417, 321);
    EdtHilfe->setReadOnly(true);
    EdtHilfe->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    EdtHilfe->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    EdtHilfe->setPlainText(HelpText());
    EdtHilfe->setAccessibleName("Hilfetext");

    BtnSchliesen = MakeCloseButton(this, QRect(8, 336, 417, 41));
    BtnSchliesen->setAccessibleName("Schließen");
    controls::ConnectClick(BtnSchliesen, [this] { BtnSchliesenClick(); });

    setTabOrder(EdtHilfe, BtnSchliesen);
}

QString TFrmHilfe::HelpText() {
    const char* const lines[] = {
        "'Tessaro' ist ein Programm zum Konvertieren vieler Bilddateien auf einmal.",
        "In dem linken Teil des Programmfensters kann man ein Laufwerk, das dazugehörige",
        "Verzeichnis und die Dateien auswählen. Wenn man auf die Dateinamen klickt und",
        "dabei die Strg - Taste gedrückt hält, kann man mehrere Dateien auswählen. Wenn",
        "man die Shift - Taste gedrückt hält, werden mehrere Dateien auf einmal ausgewählt.",
        "",
        "Man kann Bitmaps und JPEGs in die Zielformate Bitmap, JPEG und PCX ",
        "umwandeln. PCX - Bilder werden automatisch in Schwarzweiß umgewandelt. Das ",
        "Quellformat  kann man in dem Feld awählen, das sich ganz unten links befindet.",
        "Das Zielformat kann man über die Buttons in der Mitte bestimmen. Die Zieldateien",
        "werden in das  Verzeichnis geschrieben, das auf der rechten Seite des",
        "Programms ausgewählt wurde.",
    };
    QStringList text;
    for (const char* line : lines)
        text << QString::fromUtf8(line);
    return text.join('\n');
}

void TFrmHilfe::ShowBesideMain() {
    MakeTransientFor(this, owner_);
    if (!shownBefore_) {
        // Left and Top give the window's outer corner, frame included, as move() takes it.
        move(136, 77);
        shownBefore_ = true;
        EdtHilfe->setFocus();
    }
    show();
    raise();
    activateWindow();
}

void TFrmHilfe::BtnSchliesenClick() {
    hide();
}

void TFrmHilfe::keyPressEvent(QKeyEvent* event) {
    // Escape closes neither window; everything else goes its normal way.
    if (event->key() == Qt::Key_Escape)
        return;
    QWidget::keyPressEvent(event);
}

}  // namespace tessaro::ui
