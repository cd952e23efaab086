#pragma once

// What the three windows share in their look: the font, the dialog frame, the glyphs.

#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include "platform/controls/BitBtn.h"

namespace tessaro::ui {

// "MS Sans Serif" at 11 pixels, or the nearest sans-serif font where it is missing.
QFont DesignFont();

// A fixed dialog frame whose title bar shows only the caption.
Qt::WindowFlags DialogFrameFlags();

// A glyph bitmap from the program's resources.
QImage Glyph(const QString& name);

// The close button of the help and info windows: "Schließen" with the green check, the
// window's default button.
controls::TBitBtn* MakeCloseButton(QWidget* parent, const QRect& bounds);

}  // namespace tessaro::ui
