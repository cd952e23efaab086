#pragma once

// A push button with a picture beside its caption. The glyph bitmap holds two pictures side by
// side: the left one for the enabled button, the right one for the disabled button, drawn with
// its white in the highlight colour and its gray in the shadow colour. The colour of the
// glyph's bottom-left pixel is transparent in both. Glyph and caption are centred as a pair,
// 4 pixels apart; a disabled caption is drawn embossed. Under a dark scheme (light text on
// dark buttons) the disabled gray and caption take the scheme's disabled text colour instead,
// drawn once, so they read there as the emboss does on light buttons. A "&" in the caption
// underlines the next letter, and Alt with that letter clicks the button at once while it is
// enabled; so does Enter while the button has the focus, in every window. On a screen of more than
// one device pixel per pixel the glyph's double-resolution artwork is drawn, under the same rules,
// at the glyph's design size.

#include <QPixmap>
#include <QPushButton>

#include "platform/controls/Artwork.h"

namespace tessaro::controls {

enum class TButtonLayout { blGlyphLeft, blGlyphRight };

// Q_OBJECT gives the class its own name in Qt's type system, so the program's accessibility
// factory is asked before Qt's own one for push buttons.
class TBitBtn : public QPushButton {
    Q_OBJECT

  public:
    TBitBtn(QWidget* parent, const QString& caption, const TArtwork& glyph, TButtonLayout layout);

    // The two pictures as they are drawn on the button's screen, for the tests and the
    // screenshot.
    const QPixmap& EnabledPicture() const;
    const QPixmap& DisabledPicture() const;

    static constexpr int kSpacing = 4;
    // The least room between the button's edge and its glyph or caption.
    static constexpr int kMargin = 6;

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The enabled and the disabled picture made from one resolution of the glyph.
    struct TPictures {
        QPixmap enabled;
        QPixmap disabled;
    };

    // Clicks at once, with the pressed look drawn first; for a mnemonic and for Enter.
    void ClickNow();
    void MakePictures();
    const TPictures& PicturesForScreen() const;

    TArtwork glyph_;
    TButtonLayout layout_;
    TPictures normal_;
    TPictures doubled_;
};

}  // namespace tessaro::controls
