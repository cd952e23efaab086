#include "ui/Hilfe.h"

#include <QFontMetricsF>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "ui/Look.h"

namespace tessaro::ui {

TFrmHilfe::TFrmHilfe() : TDialog("FrmHilfe", "Hilfe", QSize(433, 385)) {
    InstallWindowAccessibility(this, QAccessible::Dialog);

    EdtHilfe = new QPlainTextEdit(this);
    EdtHilfe->setObjectName("EdtHilfe");
    EdtHilfe->setGeometry(8, 8, 417, 321);
    EdtHilfe->setReadOnly(true);
    EdtHilfe->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    EdtHilfe->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    EdtHilfe->setPlainText(HelpText());
    FitLinesToMemo();
    EdtHilfe->setAccessibleName("Hilfetext");

    AddCloseButton(QRect(8, 336, 417, 41));

    setTabOrder(EdtHilfe, BtnSchliesen);
}

void TFrmHilfe::FitLinesToMemo() {
    // The text is broken by hand into lines as wide as the memo was in the design's font. The
    // sans-serif fonts that stand in for it are a little wider, and a line a few pixels too
    // long would leave its last word on a line of its own; the memo's font is narrowed just
    // enough that every designed line fits whole.
    const QStyle* style = EdtHilfe->style();
    const qreal room = EdtHilfe->width() - 2 * EdtHilfe->frameWidth() -
                       style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, EdtHilfe) -
                       2 * EdtHilfe->document()->documentMargin() - EdtHilfe->cursorWidth();
    const QStringList lines = HelpText().split('\n');
    const auto widest = [&lines](const QFont& font) {
        const QFontMetricsF metrics(font);
        qreal width = 0;
        for (const QString& line : lines)
            width = std::max(width, metrics.horizontalAdvance(line));
        return width;
    };
    QFont font = EdtHilfe->font();
    // Narrower than four fifths would read badly; no designed line needs it.
    constexpr int kNarrowest = 80;
    for (int stretch = 100; widest(font) > room && stretch > kNarrowest; --stretch)
        font.setStretch(stretch - 1);
    EdtHilfe->setFont(font);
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
    if (PrepareToShow()) {
        // Left and Top give the window's outer corner, frame included, as move() takes it;
        // on a screen too small for that place, as near to it as keeps the window on it.
        MoveInside(QPoint(136, 77));
        EdtHilfe->setFocus();
    }
    show();
    raise();
    activateWindow();
}

void TFrmHilfe::BtnSchliesenClick() {
    hide();
}

}  // namespace tessaro::ui
