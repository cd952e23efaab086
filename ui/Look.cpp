#include "ui/Look.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QStyle>
#include <QVariant>
#include <QWindow>
#include <algorithm>

#include "platform/controls/Application.h"

namespace tessaro::ui {

QFont DesignFont() {
    QFont font;
    font.setFamilies(
        {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "DejaVu Sans", "Sans Serif"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

Qt::WindowFlags DialogFrameFlags() {
    // The close button named on its own: without any button hint, Qt's X11 window declares
    // functions without close and no decorations in its Motif hints, and window managers then
    // draw what they like (metacity no close button, openbox every button).
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
           Qt::MSWindowsFixedSizeDialogHint;
}

QMargins FrameAllowance(const QWidget* window) {
    // GNOME's title bar, the tallest of the common ones, is 37 pixels at its own scale of one;
    // the side borders are thin or drawn as shadows outside the screen's use.
    constexpr QMargins kCommonFrame(4, 40, 4, 4);
    const QWindow* handle = window->windowHandle();
    const QMargins known = handle ? handle->frameMargins() : QMargins();
    return known.isNull() ? kCommonFrame : known;
}

namespace {

// The size of a window that shows `layout` scrolled inside `room`: the layout's own in a
// direction it fits, with the scroll bar (`bar` pixels) of the other direction where that one
// needs it, and the room's where it does not fit.
QSize ScrolledSize(QSize layout, QSize room, int bar) {
    bool vertical = layout.height() > room.height();
    const bool horizontal = layout.width() + (vertical ? bar : 0) > room.width();
    // A horizontal bar can take the height that made a vertical one unneeded.
    vertical = vertical || layout.height() + (horizontal ? bar : 0) > room.height();
    return {std::min(room.width(), layout.width() + (vertical ? bar : 0)),
            std::min(room.height(), layout.height() + (horizontal ? bar : 0))};
}

}  // namespace

QScrollArea* ScrollWhereTooLarge(QWidget* window, const QRect& available, const QMargins& frame) {
    const QSize layout = window->size();
    const QSize room = available.size().shrunkBy(frame);
    if (layout.width() <= room.width() && layout.height() <= room.height())
        return nullptr;
    auto* content = new QWidget(window);
    content->setObjectName(window->objectName() + "Inhalt");
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == content || child->isWindow())
            continue;
        // A new parent hides a widget; the window's own parent stays, so the tab order does.
        const bool shown = !child->isHidden();
        child->setParent(content);
        child->setVisible(shown);
    }
    content->setFixedSize(layout);
    auto* area = new QScrollArea(window);
    area->setObjectName(window->objectName() + "Rollbereich");
    area->setFrameShape(QFrame::NoFrame);
    // The area itself takes no place in the tab order: Tab goes from control to control as in
    // the window that fits.
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidget(content);
    const QSize size = ScrolledSize(
        layout, room, area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area));
    window->setFixedSize(size);
    area->setGeometry(QRect(QPoint(0, 0), size));
    area->show();
    // A control reached by Tab, a mnemonic or the program itself is scrolled into view, with a
    // little room around it so its neighbours show where it is.
    constexpr int kRoom = 8;
    QObject::connect(qApp, &QApplication::focusChanged, area,
                     [area, content](QWidget* /*before*/, QWidget* now) {
                         if (now && content->isAncestorOf(now))
                             area->ensureWidgetVisible(now, kRoom, kRoom);
                     });
    return area;
}

QPoint PlaceInside(QPoint wanted, QSize size, const QRect& available, const QMargins& frame) {
    const QRect outer = QRect(wanted, size).marginsAdded(frame);
    // Right and bottom first, so that a window larger than the area keeps its title bar and
    // its left edge on the screen.
    int left = std::min(outer.left(), available.right() + 1 - outer.width());
    int top = std::min(outer.top(), available.bottom() + 1 - outer.height());
    left = std::max(left, available.left());
    top = std::max(top, available.top());
    return QPoint(left + frame.left(), top + frame.top());
}

namespace {

// The property that carries a window's role for assistive tools. The windows set it on
// themselves, so this file needs to know none of them.
constexpr const char* kWindowRole = "tessaroWindowRole";

QAccessibleInterface* WindowAccessibilityFactory(const QString& /*className*/, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant role = object->property(kWindowRole);
    if (!role.isValid())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object),
                                 static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void InstallWindowAccessibility(QWidget* window, QAccessible::Role role) {
    window->setProperty(kWindowRole, static_cast<int>(role));
    controls::InstallAccessibilityFactory(WindowAccessibilityFactory);
    // An interface made before the role was set stays cached with Qt's own role (Qt 6.8 makes
    // one as soon as a window's title is set in its base's constructor, and a screen reader
    // would meet the help window as a "filler"): it goes, so the next one has the role.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(window);
        made && made->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void MakeTransientFor(QWidget* dialog, QWidget* owner) {
    if (!owner)
        return;
    // winId() makes the native windows where they do not exist yet.
    dialog->winId();
    owner->winId();
    if (dialog->windowHandle() && owner->windowHandle())
        dialog->windowHandle()->setTransientParent(owner->windowHandle());
}

controls::TArtwork Artwork(const QString& path) {
    const qsizetype dot = path.lastIndexOf('.');
    const QString doubled = path.left(dot) + "@2x" + path.mid(dot);
    return controls::TArtwork(QImage(":/" + path), QImage(":/" + doubled));
}

controls::TArtwork Glyph(const QString& name) {
    return Artwork("glyphs/" + name);
}

QIcon ApplicationIcon() {
    // Added without a size, each file goes in at its own, so the icon hands a screen of two
    // device pixels per pixel the 32-pixel artwork for 16 pixels instead of a blown-up 16, and
    // a request at one device pixel per pixel for 64 or 96 pixels (the window manager's icon
    // list) the picture of that size.
    const QString pattern = ":/icons/hicolor/%1x%1%2/apps/tessaro.png";
    constexpr int kSizes[] = {16, 24, 32, 48};
    QIcon icon;
    for (const int size : kSizes) {
        icon.addFile(pattern.arg(size).arg(""));
        icon.addFile(pattern.arg(size).arg("@2"));
    }
    // The double-resolution pictures once more, as pictures of two device pixels per pixel:
    // Qt 6.8 chooses a scaled screen's picture among those of its own ratio first, and without
    // them took the 32-pixel picture for 24 pixels at 200 %. Added last, so that Qt 6.4, which
    // goes by the size in device pixels alone, still finds the files first.
    for (const int size : kSizes) {
        QImage doubled(pattern.arg(size).arg("@2"));
        doubled.setDevicePixelRatio(controls::TArtwork::kDoubled);
        icon.addPixmap(QPixmap::fromImage(doubled));
    }
    return icon;
}

controls::TBitBtn* MakeCloseButton(QWidget* parent, const QRect& bounds) {
    auto* button = new controls::TBitBtn(parent, "Schließen", Glyph("schliessen.bmp"),
                                         controls::TButtonLayout::blGlyphLeft);
    button->setObjectName("BtnSchliesen");
    button->setGeometry(bounds);
    button->setDefault(true);
    return button;
}

}  // namespace tessaro::ui
