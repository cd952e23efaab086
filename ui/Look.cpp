#include "ui/Look.h"

#include <QAccessibleWidget>
#include <QImage>
#include <QPixmap>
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
    // The close button named on its own: without any button hint, Qt's X11 window declares no
    // functions in its Motif hints, and window managers then give the dialog every button,
    // minimise and maximise too.
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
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
    // Each size goes in at its own, and the double-resolution picture as a picture of two device
    // pixels per pixel, so the icon hands a screen of two device pixels per pixel the 32-pixel
    // artwork for 16 pixels instead of a blown-up 16. Said through the picture's own ratio, not
    // left to the icon to guess from the file's size: newer Qt versions choose among pictures
    // of one ratio by their size in pixels and took the 32-pixel picture for 24 pixels at 200 %.
    QIcon icon;
    for (const int size : {16, 24, 32, 48}) {
        icon.addFile(QString(":/icons/hicolor/%1x%1/apps/tessaro.png").arg(size));
        QImage doubled(QString(":/icons/hicolor/%1x%1@2/apps/tessaro.png").arg(size));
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
