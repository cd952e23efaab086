#pragma once

// Frames drawn as the program's panels and bevels: one-pixel lines in the highlight and shadow
// colours, raised or lowered.

#include <QFrame>
#include <QImage>
#include <QWidget>

#include "platform/controls/Artwork.h"

namespace tessaro::controls {

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public QFrame {
  public:
    TPanel(QWidget* parent, TBevelCut outer, TBevelCut inner);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TBevelCut outer_, inner_;
};

enum class TBevelShape { bsTopLine, bsLeftLine };

class TBevel : public QWidget {
  public:
    TBevel(QWidget* parent, TBevelShape shape, TBevelCut style);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TBevelShape shape_;
    TBevelCut style_;
};

// A picture stretched to the control's bounds, from its double-resolution artwork on a fine
// screen.
class TImage : public QWidget {
  public:
    TImage(QWidget* parent, TArtwork picture);

    // The picture as it is drawn on the control's screen.
    const QImage& Picture() const { return picture_.For(devicePixelRatioF()); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TArtwork picture_;
};

}  // namespace tessaro::controls
