#pragma once

// The program's own window frame under Wayland compositors that leave the frame to the client.

#include <QString>

namespace tessaro::controls {

// Under Qt's wayland platform, chooses the program's own frame (platform/wayland) for every
// window, which draws only the buttons a window asks for and the title whole. The frame is a
// plugin built against the private interface of one version of QtWaylandClient, and is chosen
// only where the process runs on that version; elsewhere, on other platforms and without the
// plugin, Qt draws its own frame. The user's own choice of frame (QT_WAYLAND_DECORATION)
// stands, except a choice of this one where it does not fit: that is set aside, and said on
// standard error. Call once the application object exists, before the first window is shown.
void UseOwnWaylandFrame();

// What UseOwnWaylandFrame() makes of one start.
struct TWaylandFrameChoice {
    // Load the program's plugin and name it in QT_WAYLAND_DECORATION.
    bool useOwn = false;
    // Take the user's QT_WAYLAND_DECORATION away, so that Qt draws its own frame.
    bool dropUsers = false;
    // A line for standard error; empty where there is nothing to say.
    QString message;
};

// usersChoice: QT_WAYLAND_DECORATION as the user set it, empty for none; builtFor: the version
// of QtWaylandClient the plugin was built against, empty without the plugin; running: the
// version the process runs on, empty where it is unknown.
TWaylandFrameChoice ChooseWaylandFrame(const QString& usersChoice, const QString& builtFor,
                                       const QString& running);

}  // namespace tessaro::controls
