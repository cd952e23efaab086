#include "platform/controls/WaylandFrame.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>
#include <cstring>

namespace tessaro::controls {

void UseOwnWaylandFrame() {
#ifdef TESSARO_FRAME_PLUGIN_ROOT
    // Qt's wayland platforms are "wayland" and its variants ("wayland-egl").
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    if (!qEnvironmentVariableIsEmpty("QT_WAYLAND_DECORATION"))
        return;
    // The plugin derives from Qt's private classes, which hold only for the version it was
    // built against; any other one keeps Qt's own frame.
    if (std::strcmp(qVersion(), QT_VERSION_STR) != 0)
        return;
    const QString root =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(TESSARO_FRAME_PLUGIN_ROOT);
    if (!QFileInfo::exists(root + QLatin1String("/wayland-decoration-client/") +
                           QLatin1String(TESSARO_FRAME_PLUGIN_FILE)))
        return;
    QCoreApplication::addLibraryPath(QDir::cleanPath(root));
    // Read by Qt when it makes a window's frame, the first time each window is shown.
    qputenv("QT_WAYLAND_DECORATION", TESSARO_FRAME_PLUGIN_KEY);
#endif
}

}  // namespace tessaro::controls
