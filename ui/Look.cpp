#include "ui/Look.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWindow>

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
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
           Qt::MSWindowsFixedSizeDialogHint;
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
    // then met the help window as a "filler"): it goes, so the next one has the role.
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
    // device pixels per pixel the 32-pixel artwork for 16 pixels instead of a blown-up 16.
    QIcon icon;
    for (const int size : {16, 24, 32, 48}) {
        icon.addFile(QString(":/icons/hicolor/%1x%1/apps/tessaro.png").arg(size));
        icon.addFile(QString(":/icons/hicolor/%1x%1@2/apps/tessaro.png").arg(size));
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
