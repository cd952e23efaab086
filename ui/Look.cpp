#include "ui/Look.h"

namespace tessaro::ui {

QFont DesignFont() {
    QFont font;
    font.setFamilies(
        {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "DejaVu Sans", "Sans Serif"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

Qt::WindowFlags DialogFrameFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
           Qt::MSWindowsFixedSizeDialogHint;
}

QImage Glyph(const QString& name) {
    return QImage(":/glyphs/" + name);
}

controls::TBitBtn* MakeCloseButton(QWidget* parent, const QRect& bounds) {
    auto* button = new controls::TBitBtn(parent, "Schließen", Glyph("schliessen.bmp"),
                                         controls::TButtonLayout::blGlyphLeft);
    button->setObjectName("BtnSchliesen");
    button->setGeometry(bounds);
    button->setDefault(true);
    return button;
}

}  // namespace tessaro::ui
