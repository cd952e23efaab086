#include "platform/controls/Panels.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include "platform/controls/Application.h"

namespace tessaro::controls {
namespace {

// A one-pixel frame: the top and left lines in `topLeft`, the bottom and right in `bottomRight`.
void DrawFrame(QPainter& painter, const QRect& rect, const QColor& topLeft,
               const QColor& bottomRight) {
    painter.setPen(topLeft);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

void DrawBevel(QPainter& painter, const QRect& rect, TBevelCut cut, const QPalette& palette) {
    if (cut == TBevelCut::bvNone)
        return;
    const QColor light = palette.color(QPalette::Light);
    const QColor dark = palette.color(QPalette::Dark);
    if (cut == TBevelCut::bvRaised) {
        DrawFrame(painter, rect, light, dark);
    } else {
        DrawFrame(painter, rect, dark, light);
    }
}

// Tells assistive tools what the program's own frames are: panels group controls, bevels are
// separators and the picture is a graphic. Qt would report them all as plain widgets.
QAccessibleInterface* FrameAccessibilityFactory(const QString& /*className*/, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (dynamic_cast<TPanel*>(object))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    if (dynamic_cast<TBevel*>(object))
        return new QAccessibleWidget(widget, QAccessible::Separator);
    if (dynamic_cast<TImage*>(object))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    return nullptr;
}

}  // namespace

TPanel::TPanel(QWidget* parent, TBevelCut outer, TBevelCut inner)
    : QFrame(parent), outer_(outer), inner_(inner) {
    InstallAccessibilityFactory(FrameAccessibilityFactory);
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect rect = this->rect();
    DrawBevel(painter, rect, outer_, palette());
    if (outer_ != TBevelCut::bvNone)
        rect.adjust(1, 1, -1, -1);
    DrawBevel(painter, rect, inner_, palette());
}

TBevel::TBevel(QWidget* parent, TBevelShape shape, TBevelCut style)
    : QWidget(parent), shape_(shape), style_(style) {
    InstallAccessibilityFactory(FrameAccessibilityFactory);
}

void TBevel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Two lines side by side: a raised one has the highlight first and the shadow after it,
    // a lowered one the other way round.
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    const bool raised = style_ == TBevelCut::bvRaised;
    const QColor first = raised ? light : dark;
    const QColor second = raised ? dark : light;
    if (shape_ == TBevelShape::bsTopLine) {
        painter.setPen(first);
        painter.drawLine(0, 0, width() - 1, 0);
        painter.setPen(second);
        painter.drawLine(0, 1, width() - 1, 1);
    } else {
        painter.setPen(first);
        painter.drawLine(0, 0, 0, height() - 1);
        painter.setPen(second);
        painter.drawLine(1, 0, 1, height() - 1);
    }
}

TImage::TImage(QWidget* parent, TArtwork picture) : QWidget(parent), picture_(std::move(picture)) {
    InstallAccessibilityFactory(FrameAccessibilityFactory);
}

void TImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), Picture());
}

}  // namespace tessaro::controls
