#pragma once

// The program's own window frame under Wayland compositors that leave the frame to the client.

namespace tessaro::controls {

// Under Qt's wayland platform, chooses the program's own frame (platform/wayland) for every
// window, which draws only the buttons a window asks for and the title whole. The user's own
// choice of frame (QT_WAYLAND_DECORATION) stands; on other platforms, without the plugin, or
// on a Qt other than the one the plugin was built against, nothing changes and Qt draws its
// own frame. Call once the application object exists, before the first window is shown.
void UseOwnWaylandFrame();

}  // namespace tessaro::controls
