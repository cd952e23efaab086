#pragma once

// What the three windows share in their look: the font, the dialog frame, the artwork.

#include <QAccessible>
#include <QFont>
#include <QIcon>
#include <QMargins>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include "platform/controls/Artwork.h"
#include "platform/controls/BitBtn.h"

namespace tessaro::ui {

// "MS Sans Serif" at 11 pixels, or the nearest sans-serif font where it is missing.
QFont DesignFont();

// A fixed dialog frame whose title bar shows the caption and a close button, nothing else.
Qt::WindowFlags DialogFrameFlags();

// What a window's frame takes around it, in device-independent pixels: the window manager's
// own once the window has one, before that as much as the common desktops' frames take (their
// title bars are at most that high).
QMargins FrameAllowance(const QWidget* window);

// Fits a window of fixed size, frame included, into `available` (a screen's available area).
// Where it fits, nothing changes and the result is nullptr. Where it does not, the window's
// controls go, as they are laid out, into a scroll area that fills a window as large as fits,
// and which scrolls to whatever control takes the focus; the result is that area.
QScrollArea* ScrollWhereTooLarge(QWidget* window, const QRect& available, const QMargins& frame);

// Where a window of `size` goes so that it and its frame lie inside `available`, the title bar
// first: at `wanted` (the window's own corner, frame excluded) where that fits, moved in where
// not.
QPoint PlaceInside(QPoint wanted, QSize size, const QRect& available, const QMargins& frame);

// Tells the window manager that `dialog` belongs to `owner`: it stays above it, goes with it
// and is no window of its own in the task bar. Needs both windows to exist natively, so it is
// called when the dialog is about to be shown.
void MakeTransientFor(QWidget* dialog, QWidget* owner);

// Gives a window of the program the role assistive tools see for it: the main window is a
// frame, the help window a dialog (the info box is one already, being Qt's dialog). Without it
// the two plain widgets would be fillers. Called before the window's children are made.
void InstallWindowAccessibility(QWidget* window, QAccessible::Role role);

// A picture from the program's resources ("batsch.png") with its double-resolution artwork
// ("batsch@2x.png").
controls::TArtwork Artwork(const QString& path);

// A glyph bitmap from the program's resources, in both resolutions.
controls::TArtwork Glyph(const QString& name);

// The gear wheel in every size the program holds, each also at twice the resolution.
QIcon ApplicationIcon();

// The close button of the help and info windows: "Schließen" with the green check, the
// window's default button.
controls::TBitBtn* MakeCloseButton(QWidget* parent, const QRect& bounds);

}  // namespace tessaro::ui
