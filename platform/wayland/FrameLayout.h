#pragma once

// Where the program's own window frame for Wayland puts its parts: the title bar with the
// window's icon, its title and the buttons the window asks for. Compositors that leave the
// frame to the client (Weston, GNOME's Mutter) show this frame around every window of the
// program; the frame drawing itself lives in the decoration plugin beside this file.
//
// Everything here is plain geometry, in the frame's own coordinates: (0, 0) is the top left
// corner of the frame, whose size is the window's content plus FrameMargins().

#include <QMargins>
#include <QRect>
#include <QSize>
#include <Qt>

namespace tessaro::frame {

// The frame's width on each side; the top one is the title bar.
QMargins FrameMargins();

// The buttons of a window's title bar. Close is always there: a frame with no way to close
// the window would leave a user with nothing but the program's own buttons.
struct TFrameButtons {
    bool minimise = false;
    bool maximise = false;
};

// Whether a window with these size limits can change its size: unless they agree.
bool Resizable(QSize minimum, QSize maximum);

// The buttons a window with these flags and size limits gets. Minimise and maximise follow
// the window's hints as Qt's widgets fill them in (a window that names none of the hints gets
// the defaults of its type), and maximise needs a window that can change its size at all: a
// window whose minimum and maximum size agree cannot be maximised, whatever its hints say.
TFrameButtons ButtonsFor(Qt::WindowFlags flags, QSize minimum, QSize maximum);

struct TFrameLayout {
    QRect icon;  // empty without an icon
    QRect close;
    QRect maximise;  // empty without the button
    QRect minimise;  // empty without the button
    // Where the title is drawn: its whole width where the bar has room for it, centred over
    // the bar as far as the icon and the buttons let it be; narrower only where the bar is
    // narrower than the title, and the title is then cut with "…".
    QRect title;
    bool titleCut = false;
};

// The layout of a frame of `frameSize` for a title `titleWidth` pixels wide.
TFrameLayout LayOutFrame(QSize frameSize, TFrameButtons buttons, bool hasIcon, int titleWidth);

// The pixel size of the title's font.
constexpr int kTitlePixelSize = 14;

}  // namespace tessaro::frame
