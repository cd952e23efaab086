#pragma once

// The two classes of QtWaylandClient that a window-frame plugin derives from, declared here
// because Debian 12 ships no private headers of QtWaylandClient (qt6-wayland-dev has only its
// public ones). A decoration plugin is private Qt interface by nature: it holds only for the
// Qt it was built against. These declarations were checked against Qt 6.4.2's library:
//  - every function named here is exported under exactly this signature (nm -DC
//    libQt6WaylandClient.so.6 lists them; a wrong one would not link);
//  - the virtual functions come in this order after QObject's, the classes' vtables in the
//    library being 18 and 15 slots long (nm -DS: 0x90 and 0x78 bytes), which the plugin's own
//    vtable sizes are compared with (tests/frame_abi_test.sh);
//  - margins() of Qt's own frame (the bradient plugin) takes the type and returns no margins
//    for ShadowsOnly.
// So CMake builds the plugin only against that version, and the program chooses it only when
// the Qt it runs on is the same version (platform/controls/WaylandFrame.cpp).
//
// Not compiled through moc: the meta-objects named by Q_OBJECT are the library's own.

#include <QtWaylandClient/qtwaylandclientglobal.h>
#include <QEventPoint>
#include <QMargins>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE

class QImage;
class QPaintDevice;
class QWindow;

namespace QtWaylandClient {

class QWaylandInputDevice;
class QWaylandWindow;

class Q_WAYLANDCLIENT_EXPORT QWaylandAbstractDecoration : public QObject {
    Q_OBJECT
  public:
    enum MarginsType { Full, ShadowsExcluded, ShadowsOnly };

    QWaylandAbstractDecoration();
    ~QWaylandAbstractDecoration() override;

    void update();
    QWindow* window() const;

    virtual QMargins margins(MarginsType marginsType = Full) const = 0;
    virtual bool handleMouse(QWaylandInputDevice* inputDevice, const QPointF& local,
                             const QPointF& global, Qt::MouseButtons buttons,
                             Qt::KeyboardModifiers modifiers) = 0;
    virtual bool handleTouch(QWaylandInputDevice* inputDevice, const QPointF& local,
                             const QPointF& global, QEventPoint::State state,
                             Qt::KeyboardModifiers modifiers) = 0;

  protected:
    virtual void paint(QPaintDevice* device) = 0;

    // The buttons as of the last event handled; the three questions below compare against it.
    void setMouseButtons(Qt::MouseButtons buttons);
    void startResize(QWaylandInputDevice* inputDevice, Qt::Edges edges, Qt::MouseButtons buttons);
    void startMove(QWaylandInputDevice* inputDevice, Qt::MouseButtons buttons);
    void showWindowMenu(QWaylandInputDevice* inputDevice);
    bool isLeftClicked(Qt::MouseButtons buttons);
    bool isRightClicked(Qt::MouseButtons buttons);
    bool isLeftReleased(Qt::MouseButtons buttons);
};

class Q_WAYLANDCLIENT_EXPORT QWaylandDecorationPlugin : public QObject {
    Q_OBJECT
  public:
    explicit QWaylandDecorationPlugin(QObject* parent = nullptr);
    ~QWaylandDecorationPlugin() override;

    virtual QWaylandAbstractDecoration* create(const QString& key,
                                               const QStringList& parameters) = 0;
};

}  // namespace QtWaylandClient

QT_END_NAMESPACE
