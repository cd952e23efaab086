#pragma once

// A push button with a picture beside its caption. The glyph bitmap holds two pictures side by
// side: the left one for the enabled button, the right one for the disabled button, drawn with
// its white in the highlight colour and its gray in the shadow colour. The colour of the
// glyph's bottom-left pixel is transparent in both. Glyph and caption are centred as a pair,
// 4 pixels apart; a disabled caption is drawn embossed. A "&" in the caption underlines the
// next letter, and Alt with that letter clicks the button while it is enabled.

#include <QImage>
#include <QPixmap>
#include <QPushButton>

namespace tessaro::controls {

enum class TButtonLayout { blGlyphLeft, blGlyphRight };

class TBitBtn : public QPushButton {
  public:
    TBitBtn(QWidget* parent, const QString& caption, const QImage& glyph, TButtonLayout layout);

    // The two pictures as they are drawn, for the tests and the screenshot.
    const QPixmap& EnabledPicture() const { return enabledPicture_; }
    const QPixmap& DisabledPicture() const { return disabledPicture_; }

    static constexpr int kSpacing = 4;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void MakePictures();

    QImage glyph_;
    TButtonLayout layout_;
    QPixmap enabledPicture_;
    QPixmap disabledPicture_;
};

}  // namespace tessaro::controls
