// The program's own window frame under Wayland compositors that leave the frame to the client
// (Weston, GNOME's Mutter), as a decoration plugin of Qt's wayland platform. Qt's own frame
// draws minimise, maximise and close on every window whatever it asks for, and centres the
// title over the whole bar but cuts it at the buttons, so a narrow box such as the error box
// loses the end of its title. This one draws the buttons the window asks for (FrameLayout.h)
// and gives the title the room between the icon and the buttons.
//
// The classes it derives from are QtWaylandClient's private interface, which holds only for
// the version of the library whose headers it is compiled against; the plugin's metadata
// names that version (FramePlugin.json.in), and the program chooses the plugin only where the
// library it runs on is the same version (platform/controls/WaylandFrame.cpp).

#include <QtWaylandClient/private/qwaylandabstractdecoration_p.h>
#include <QtWaylandClient/private/qwaylanddecorationplugin_p.h>
#include <qpa/qplatformwindow.h>
#include <qpa/qwindowsysteminterface.h>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QRegion>
#include <QWindow>
#include <cstdint>

#include "platform/wayland/FrameLayout.h"

namespace tessaro::frame {
namespace {

using QtWaylandClient::QWaylandAbstractDecoration;
using QtWaylandClient::QWaylandInputDevice;

enum class TButton : std::uint8_t { None, Close, Maximise, Minimise };

// The pixels along the frame's sides that resize a window that can change its size.
constexpr int kResizeReach = 3;

class TFrameDecoration final : public QWaylandAbstractDecoration {
  public:
    QMargins margins(MarginsType type) const override {
        // The frame casts no shadow.
        return type == ShadowsOnly ? QMargins() : FrameMargins();
    }

    bool handleMouse(QWaylandInputDevice* inputDevice, const QPointF& local,
                     const QPointF& /*global*/, Qt::MouseButtons buttons,
                     Qt::KeyboardModifiers /*modifiers*/) override {
        const QPoint point = local.toPoint();
        if (ContentRect().contains(point)) {
            setMouseButtons(buttons);
            return false;
        }
        if (const Qt::Edges edges = ResizeEdgesAt(point); edges != Qt::Edges())
            startResize(inputDevice, edges, buttons);
        else if (point.y() < FrameMargins().top())
            HandleTitleBar(inputDevice, point, buttons);
        setMouseButtons(buttons);
        return true;
    }

    bool handleTouch(QWaylandInputDevice* /*inputDevice*/, const QPointF& local,
                     const QPointF& /*global*/, QEventPoint::State state,
                     Qt::KeyboardModifiers /*modifiers*/) override {
        const QPoint point = local.toPoint();
        if (state != QEventPoint::Pressed || ContentRect().contains(point))
            return false;
        if (const TButton button = ButtonAt(point); button != TButton::None)
            Press(button);
        else if (point.y() < FrameMargins().top())
            window()->startSystemMove();
        return true;
    }

  protected:
    void paint(QPaintDevice* device) override {
        QWindow* const shown = window();
        const QPalette palette = QGuiApplication::palette();
        const bool active = shown->handle() && shown->handle()->isActive();
        const QColor background = palette.color(QPalette::Active, QPalette::Window);
        const QColor ink =
            palette.color(active ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);

        QPainter painter(device);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect frame(QPoint(), FrameSize());
        painter.save();
        painter.setClipRegion(QRegion(frame).subtracted(QRegion(ContentRect())));
        QPainterPath outline;
        outline.addRoundedRect(QRectF(frame), 3, 3);
        painter.fillPath(outline, background);
        painter.restore();

        const QFont font = TitleFont();
        const QString title = shown->title();
        const QIcon icon = shown->icon();
        const TFrameLayout layout = LayOut(QFontMetrics(font).horizontalAdvance(title));
        if (!icon.isNull())
            icon.paint(&painter, layout.icon);
        if (!title.isEmpty()) {
            painter.setFont(font);
            painter.setPen(ink);
            const QString shownTitle =
                layout.titleCut
                    ? QFontMetrics(font).elidedText(title, Qt::ElideRight, layout.title.width())
                    : title;
            painter.drawText(layout.title, Qt::AlignCenter | Qt::TextSingleLine, shownTitle);
        }

        QPen pen(ink);
        pen.setWidth(2);
        painter.setPen(pen);
        DrawClose(painter, layout.close);
        painter.setRenderHint(QPainter::Antialiasing, false);
        if (!layout.minimise.isEmpty()) {
            const QRect bar = layout.minimise.adjusted(5, 5, -5, -5);
            painter.drawLine(bar.bottomLeft(), bar.bottomRight());
        }
        if (!layout.maximise.isEmpty())
            DrawMaximise(painter, pen, background, layout.maximise,
                         shown->windowStates().testFlag(Qt::WindowMaximized));
    }

  private:
    static QFont TitleFont() {
        QFont font = QGuiApplication::font();
        font.setPixelSize(kTitlePixelSize);
        return font;
    }

    static void DrawClose(QPainter& painter, const QRect& button) {
        const QRectF cross = QRectF(button).adjusted(5, 5, -5, -5);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.bottomLeft(), cross.topRight());
    }

    static void DrawMaximise(QPainter& painter, QPen pen, const QColor& background,
                             const QRect& button, bool maximised) {
        pen.setWidth(1);
        painter.setPen(pen);
        const QRect box = button.adjusted(4, 5, -4, -5);
        if (!maximised) {
            painter.drawRect(box);
            painter.drawLine(box.left(), box.top() + 1, box.right(), box.top() + 1);
            return;
        }
        // Restore: two windows, the front one covering the back one.
        constexpr int kOffset = 2;
        painter.drawRect(box.adjusted(kOffset, 0, 0, -kOffset));
        painter.setBrush(background);
        painter.drawRect(box.adjusted(0, kOffset, -kOffset, 0));
    }

    QSize FrameSize() const { return window()->geometry().size().grownBy(FrameMargins()); }

    QRect ContentRect() const {
        return QRect(QPoint(), FrameSize()).marginsRemoved(FrameMargins());
    }

    TFrameLayout LayOut(int titleWidth) const {
        const QWindow* const shown = window();
        return LayOutFrame(FrameSize(),
                           ButtonsFor(shown->flags(), shown->minimumSize(), shown->maximumSize()),
                           !shown->icon().isNull(), titleWidth);
    }

    TButton ButtonAt(const QPoint& point) const {
        const TFrameLayout layout = LayOut(0);
        if (layout.close.contains(point))
            return TButton::Close;
        if (layout.maximise.contains(point))
            return TButton::Maximise;
        if (layout.minimise.contains(point))
            return TButton::Minimise;
        return TButton::None;
    }

    Qt::Edges ResizeEdgesAt(const QPoint& point) const {
        Qt::Edges edges;
        if (!Resizable(window()->minimumSize(), window()->maximumSize()))
            return edges;
        const QSize size = FrameSize();
        if (point.x() < kResizeReach)
            edges |= Qt::LeftEdge;
        if (point.x() >= size.width() - kResizeReach)
            edges |= Qt::RightEdge;
        if (point.y() < kResizeReach)
            edges |= Qt::TopEdge;
        if (point.y() >= size.height() - kResizeReach)
            edges |= Qt::BottomEdge;
        return edges;
    }

    // A button acts when the left button goes down and comes up again on it; a press
    // elsewhere on the bar moves the window, the right button opens the compositor's window
    // menu.
    void HandleTitleBar(QWaylandInputDevice* inputDevice, const QPoint& point,
                        Qt::MouseButtons buttons) {
        if (isRightClicked(buttons)) {
            showWindowMenu(inputDevice);
            return;
        }
        const TButton under = ButtonAt(point);
        if (isLeftClicked(buttons)) {
            pressed_ = under;
            if (under == TButton::None)
                startMove(inputDevice, buttons);
        } else if (isLeftReleased(buttons)) {
            const TButton pressed = pressed_;
            pressed_ = TButton::None;
            if (pressed != TButton::None && pressed == under)
                Press(pressed);
        }
    }

    void Press(TButton button) {
        QWindow* const shown = window();
        switch (button) {
            case TButton::Close:
                // As the compositor's close request: the window may still refuse it.
                QWindowSystemInterface::handleCloseEvent(shown);
                break;
            case TButton::Maximise:
                shown->setWindowStates(shown->windowStates() ^ Qt::WindowMaximized);
                break;
            case TButton::Minimise:
                shown->setWindowState(Qt::WindowMinimized);
                break;
            case TButton::None:
                break;
        }
    }

    TButton pressed_ = TButton::None;
};

}  // namespace

class TFramePlugin final : public QtWaylandClient::QWaylandDecorationPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID
                      "org.qt-project.Qt.WaylandClient.QWaylandDecorationFactoryInterface.5.4" FILE
                      "FramePlugin.json")

  public:
    QWaylandAbstractDecoration* create(const QString& /*key*/,
                                       const QStringList& /*parameters*/) override {
        return new TFrameDecoration;
    }
};

}  // namespace tessaro::frame

#include "FramePlugin.moc"
