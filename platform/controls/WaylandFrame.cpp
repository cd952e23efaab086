#include "platform/controls/WaylandFrame.h"

#include <dlfcn.h>
#include <link.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPluginLoader>
#include <QtGlobal>
#include <cstdio>

namespace tessaro::controls {
namespace {

// The name the plugin's metadata gives its frame, and the user's variable that names a frame.
constexpr char kOwnFrame[] = "tessaro";
constexpr char kDecorationVariable[] = "QT_WAYLAND_DECORATION";

#ifdef TESSARO_FRAME_PLUGIN_ROOT
// The version of the QtWaylandClient library this process has loaded (Qt's wayland platform
// loads it), from the name of its file: Qt names the file of every library by its full
// version (libQt6WaylandClient.so.6.4.2) and links it under its major one. Empty where none is
// loaded.
QString LoadedWaylandClientVersion() {
    void* const library = dlopen("libQt6WaylandClient.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return {};
    QString version;
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, static_cast<void*>(&map)) == 0 && map && map->l_name) {
        const QString file = QFileInfo(QString::fromLocal8Bit(map->l_name)).canonicalFilePath();
        const QLatin1String marker(".so.");
        if (const qsizetype at = file.lastIndexOf(marker); at >= 0)
            version = file.mid(at + marker.size());
    }
    dlclose(library);
    return version;
}

// The version of QtWaylandClient the plugin in FILE was built against, as its metadata names
// it; Qt reads the metadata from the file without loading the plugin. Empty without the file.
QString PluginWaylandClientVersion(const QString& file) {
    return QPluginLoader(file)
        .metaData()
        .value(QLatin1String("MetaData"))
        .toObject()
        .value(QLatin1String("QtWaylandClient"))
        .toString();
}

// The folder Qt's plugin loader is to search for the plugin's folder, found from the
// executable's folder: the build tree has the installed layout.
QString PluginRoot() {
    return QDir::cleanPath(
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(TESSARO_FRAME_PLUGIN_ROOT));
}
#endif

}  // namespace

TWaylandFrameChoice ChooseWaylandFrame(const QString& usersChoice, const QString& builtFor,
                                       const QString& running) {
    TWaylandFrameChoice choice;
    if (!usersChoice.isEmpty() && usersChoice != QLatin1String(kOwnFrame))
        return choice;
    if (!builtFor.isEmpty() && builtFor == running) {
        choice.useOwn = true;
        return choice;
    }
    // Qt would load a plugin of an older version of its private interface as readily as one of
    // its own, so a choice of this frame that does not fit is not passed on.
    if (usersChoice.isEmpty())
        return choice;
    choice.dropUsers = true;
    const QString setAside = QStringLiteral("tessaro: %1=%2 übergangen: ")
                                 .arg(QLatin1String(kDecorationVariable), usersChoice);
    const QString shown = running.isEmpty() ? QStringLiteral("unbekannt") : running;
    choice.message =
        builtFor.isEmpty()
            ? setAside + QStringLiteral("der Fensterrahmen des Programms ist nicht installiert")
            : setAside + QStringLiteral(
                             "der Fensterrahmen des Programms ist für "
                             "QtWaylandClient %1 gebaut, dieses Qt ist %2")
                             .arg(builtFor, shown);
    return choice;
}

void UseOwnWaylandFrame() {
    // Qt's wayland platforms are "wayland" and its variants ("wayland-egl").
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
#ifdef TESSARO_FRAME_PLUGIN_ROOT
    const QString root = PluginRoot();
    const QString builtFor =
        PluginWaylandClientVersion(root + QLatin1String("/wayland-decoration-client/") +
                                   QLatin1String(TESSARO_FRAME_PLUGIN_FILE));
    const QString running = LoadedWaylandClientVersion();
#else
    // Built without the plugin: there is no frame of the program's own to choose.
    const QString root;
    const QString builtFor;
    const QString running;
#endif
    const TWaylandFrameChoice choice =
        ChooseWaylandFrame(qEnvironmentVariable(kDecorationVariable), builtFor, running);
    if (!choice.message.isEmpty()) {
        const QByteArray line = choice.message.toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    }
    if (choice.dropUsers)
        qunsetenv(kDecorationVariable);
    if (choice.useOwn) {
        QCoreApplication::addLibraryPath(root);
        // Read by Qt when it makes a window's frame, the first time each window is shown.
        qputenv(kDecorationVariable, kOwnFrame);
    }
}

}  // namespace tessaro::controls
