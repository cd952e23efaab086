#pragma once

// A picture of the program's artwork at its design size and, where the artwork has one, the
// same picture drawn at twice the resolution for screens with two device pixels per pixel
// (Qt's "@2x" files). Controls draw the finer picture on any screen finer than one device
// pixel per pixel, so a scaled screen shows the artwork sharp instead of blown up.

#include <QImage>
#include <utility>

namespace tessaro::controls {

class TArtwork {
  public:
    TArtwork() = default;
    // A picture without a double-resolution version; implicit, since most callers have one.
    TArtwork(QImage normal) : normal_(std::move(normal)) {}
    TArtwork(QImage normal, QImage doubled)
        : normal_(std::move(normal)), doubled_(std::move(doubled)) {
        if (!doubled_.isNull())
            doubled_.setDevicePixelRatio(kDoubled);
    }

    const QImage& Normal() const { return normal_; }
    const QImage& Doubled() const { return doubled_; }

    // Whether a device with the given number of device pixels per pixel is drawn from the
    // double-resolution artwork: any finer than one, since scaling the finer picture down
    // (at 150 %, say) loses less than blowing the coarser one up.
    static bool PrefersDoubled(qreal devicePixelRatio) { return devicePixelRatio > 1; }

    // The picture for such a device.
    const QImage& For(qreal devicePixelRatio) const {
        return PrefersDoubled(devicePixelRatio) && !doubled_.isNull() ? doubled_ : normal_;
    }

    static constexpr qreal kDoubled = 2;

  private:
    QImage normal_;
    QImage doubled_;
};

}  // namespace tessaro::controls
