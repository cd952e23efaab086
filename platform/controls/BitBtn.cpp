#include "platform/controls/BitBtn.h"

#include "platform/controls/Application.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QShortcutEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <memory>

namespace tessaro::controls {
namespace {

constexpr QRgb kGlyphWhite = 0xFFFFFFFF;
constexpr QRgb kGlyphGray = 0xFF808080;

// Whether a palette draws light text on dark buttons, as dark schemes do. There the embossed
// look (highlight below, shadow on top) would put a dark caption on a dark button.
bool IsDark(const QPalette& palette) {
    return palette.color(QPalette::Button).lightness() <
           palette.color(QPalette::ButtonText).lightness();
}

// The two colours of a disabled glyph and caption: the one drawn on top (the glyph's gray, the
// caption) and the one below it (the glyph's white, the caption one pixel down and right). In
// a light scheme the shadow on the highlight, embossed; in a dark scheme the disabled text
// colour, which the scheme makes readable on its buttons, on a faint shadow.
struct TDisabledColours {
    QColor top;
    QColor below;
};

TDisabledColours DisabledColours(const QPalette& palette) {
    if (IsDark(palette))
        return {palette.color(QPalette::Disabled, QPalette::ButtonText),
                palette.color(QPalette::Disabled, QPalette::Button)};
    return {palette.color(QPalette::Disabled, QPalette::Dark),
            palette.color(QPalette::Disabled, QPalette::Light)};
}

// One half of the glyph with its transparent colour cleared; for the disabled picture white
// and gray are replaced by the disabled colours. The half keeps the glyph's device pixel
// ratio, so a double-resolution glyph is drawn at its design size.
QImage GlyphHalf(const QImage& glyph, int half, bool disabled, const QPalette& palette) {
    const TDisabledColours colours = DisabledColours(palette);
    const QImage source = glyph.convertToFormat(QImage::Format_ARGB32);
    const QRgb transparent = source.pixel(0, source.height() - 1);
    const int width = source.width() / 2;
    QImage picture(width, source.height(), QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < width; ++x) {
            QRgb pixel = source.pixel(half * width + x, y);
            if (pixel == transparent) {
                pixel = qRgba(0, 0, 0, 0);
            } else if (disabled && pixel == kGlyphWhite) {
                pixel = colours.below.rgba();
            } else if (disabled && pixel == kGlyphGray) {
                pixel = colours.top.rgba();
            }
            picture.setPixel(x, y, pixel);
        }
    }
    picture.setDevicePixelRatio(glyph.devicePixelRatio());
    return picture;
}

// The button as assistive tools see it. Qt's own interface presses a button with the animated
// click, which fires a tenth of a second later and could land after a batch that was running
// when the tool pressed it; this one clicks as soon as the call has been answered, and not at
// all while input is blocked (the click itself checks the block again).
class TBitBtnAccessibility : public QAccessibleWidget {
  public:
    explicit TBitBtnAccessibility(TBitBtn* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && Button()->accessibleName().isEmpty())
            return QString(Button()->text()).remove('&');
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = Button()->isDown();
        state.defaultButton = Button()->isDefault();
        return state;
    }
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (Button()->isEnabled())
            names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& action) override {
        if (TInputBlock::Active())
            return;
        // The click comes from the event loop right after this call has answered: a batch it
        // starts runs in a loop of its own, and the tool's call must not wait for the batch.
        // Until then input stays blocked, so nothing the tool does next overtakes the press.
        if (action == pressAction()) {
            // Held by the queued call, so the block also ends if the button goes first.
            auto pending =
                std::make_shared<std::unique_ptr<TInputBlock>>(std::make_unique<TInputBlock>());
            QMetaObject::invokeMethod(
                Button(),
                [button = Button(), pending] {
                    pending->reset();
                    button->click();
                },
                Qt::QueuedConnection);
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

  private:
    TBitBtn* Button() const { return static_cast<TBitBtn*>(widget()); }
};

QAccessibleInterface* BitBtnAccessibilityFactory(const QString& /*className*/, QObject* object) {
    if (auto* button = dynamic_cast<TBitBtn*>(object))
        return new TBitBtnAccessibility(button);
    return nullptr;
}

}  // namespace

TBitBtn::TBitBtn(QWidget* parent, const QString& caption, const TArtwork& glyph,
                 TButtonLayout layout)
    : QPushButton(caption, parent), glyph_(glyph), layout_(layout) {
    InstallAccessibilityFactory(BitBtnAccessibilityFactory);
    MakePictures();
}

void TBitBtn::MakePictures() {
    const auto make = [this](const QImage& glyph) {
        if (glyph.isNull())
            return TPictures{};
        return TPictures{QPixmap::fromImage(GlyphHalf(glyph, 0, false, palette())),
                         QPixmap::fromImage(GlyphHalf(glyph, 1, true, palette()))};
    };
    normal_ = make(glyph_.Normal());
    // Without double-resolution artwork a fine screen gets the design-size pictures.
    doubled_ = glyph_.Doubled().isNull() ? normal_ : make(glyph_.Doubled());
}

const TBitBtn::TPictures& TBitBtn::PicturesForScreen() const {
    return TArtwork::PrefersDoubled(devicePixelRatioF()) ? doubled_ : normal_;
}

const QPixmap& TBitBtn::EnabledPicture() const {
    return PicturesForScreen().enabled;
}

const QPixmap& TBitBtn::DisabledPicture() const {
    return PicturesForScreen().disabled;
}

bool TBitBtn::event(QEvent* event) {
    // Qt's buttons answer their mnemonic with an animated click that fires a tenth of a second
    // later from a timer. What the key does would then depend on what happens in between: a
    // second key or a click would overtake it, and a batch started meanwhile would swallow it.
    // The click happens when the key is pressed; the pressed look is drawn once before it.
    if (event->type() == QEvent::Shortcut && isEnabled() &&
        !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
        if (focusPolicy() & Qt::TabFocus)
            setFocus(Qt::ShortcutFocusReason);
        ClickNow();
        return true;
    }
    return QPushButton::event(event);
}

namespace {

bool IsEnterKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

}  // namespace

void TBitBtn::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button as Space does, in every window: Qt's buttons take it
    // only in dialogs. Held down, the key clicks once, not once per repeat.
    if (IsEnterKey(event)) {
        if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            // With Ctrl, Alt or Shift it presses nothing, as on the design's buttons. Qt's own
            // handling would: in dialogs, and where the desktop's theme (GNOME's) counts Enter
            // among the keys that press a button, whatever modifiers are held.
            event->ignore();
            return;
        }
        if (!event->isAutoRepeat() && isEnabled())
            ClickNow();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TBitBtn::keyReleaseEvent(QKeyEvent* event) {
    // The press was handled above; a theme that presses buttons with Enter would click again
    // on its release.
    if (IsEnterKey(event)) {
        event->ignore();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

void TBitBtn::ClickNow() {
    // The pressed look is drawn once before the click, which may run a whole batch.
    setDown(true);
    repaint();
    click();
    update();
}

void TBitBtn::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        MakePictures();
    QPushButton::changeEvent(event);
}

void TBitBtn::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);

    const bool enabled = isEnabled();
    const QPixmap& picture = enabled ? EnabledPicture() : DisabledPicture();
    // Only a screen whose scale differs from the artwork's (150 %, say) needs it resampled.
    painter.setRenderHint(QPainter::SmoothPixmapTransform,
                          !picture.isNull() && picture.devicePixelRatio() != devicePixelRatioF());
    const QSize pictureSize = picture.deviceIndependentSize().toSize();
    const int pictureRoom = pictureSize.width() + (picture.isNull() ? 0 : kSpacing);
    // A caption too wide to keep its margin to the frame ("nach Bitmap konvertieren" in most
    // sans-serif fonts) is set a little tighter instead, so every button keeps the same room
    // and the layout stays as designed.
    QFont captionFont = font();
    QSize textSize = QFontMetrics(captionFont).size(Qt::TextShowMnemonic, text());
    const int room = width() - 2 * kMargin - pictureRoom;
    const qsizetype letters = QString(text()).remove('&').size();
    for (int attempt = 0; attempt < 4 && textSize.width() > room && letters > 1; ++attempt) {
        const qreal tighter =
            static_cast<qreal>(textSize.width() - room) / static_cast<qreal>(letters - 1);
        captionFont.setLetterSpacing(QFont::AbsoluteSpacing, captionFont.letterSpacing() - tighter);
        textSize = QFontMetrics(captionFont).size(Qt::TextShowMnemonic, text());
    }
    painter.setFont(captionFont);
    const int pairWidth = pictureRoom + textSize.width();
    // The pair moves by one pixel while the button is held down.
    const int shift = isDown() ? 1 : 0;
    int x = (width() - pairWidth) / 2 + shift;
    const int centreY = height() / 2 + shift;

    QRect textRect;
    if (layout_ == TButtonLayout::blGlyphLeft) {
        painter.drawPixmap(x, centreY - pictureSize.height() / 2, picture);
        textRect = QRect(x + pictureSize.width() + kSpacing, centreY - textSize.height() / 2,
                         textSize.width(), textSize.height());
    } else {
        textRect = QRect(x, centreY - textSize.height() / 2, textSize.width(), textSize.height());
        painter.drawPixmap(x + textSize.width() + kSpacing, centreY - pictureSize.height() / 2,
                           picture);
    }

    const int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
    if (enabled) {
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(textRect, flags, text());
    } else if (IsDark(palette())) {
        // Once, in the colour the dark scheme gives disabled text: a second copy one pixel off
        // would only smear it.
        painter.setPen(DisabledColours(palette()).top);
        painter.drawText(textRect, flags, text());
    } else {
        // Embossed: the caption in the highlight colour one pixel down and right, then in the
        // shadow colour on top.
        const TDisabledColours colours = DisabledColours(palette());
        painter.setPen(colours.below);
        painter.drawText(textRect.translated(1, 1), flags, text());
        painter.setPen(colours.top);
        painter.drawText(textRect, flags, text());
    }
}

}  // namespace tessaro::controls
