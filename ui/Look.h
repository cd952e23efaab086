#pragma once

// What the three windows share in their look: the font, the dialog frame, the glyphs.

#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

namespace tessaro::ui {

// "MS Sans Serif" at 11 pixels, or the nearest sans-serif font where it is missing.
QFont DesignFont();

// A fixed dialog frame whose title bar shows only the caption.
Qt::WindowFlags DialogFrameFlags();

// A glyph bitmap from the program's resources.
QImage Glyph(const QString& name);

}  // namespace tessaro::ui
