#include "platform/wayland/FrameLayout.h"

#include <algorithm>

namespace tessaro::frame {
namespace {

// The frame is as wide as the one Qt draws itself, so a window takes the same room on the
// screen with either.
constexpr int kSide = 3;
constexpr int kTitleBar = 30;
constexpr int kButtonSize = 18;
constexpr int kButtonGap = 5;
constexpr int kButtonsRightMargin = 8;
constexpr int kIconSize = 22;
constexpr int kIconTop = 4;
// Between the icon, the title and the first button.
constexpr int kTitleGap = 5;

}  // namespace

QMargins FrameMargins() {
    return {kSide, kTitleBar, kSide, kSide};
}

bool Resizable(QSize minimum, QSize maximum) {
    return minimum != maximum;
}

TFrameButtons ButtonsFor(Qt::WindowFlags flags, QSize minimum, QSize maximum) {
    constexpr Qt::WindowFlags kTitleBarHints =
        Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
        Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
        Qt::WindowContextHelpButtonHint;
    const Qt::WindowFlags type = flags & Qt::WindowType_Mask;
    TFrameButtons buttons;
    if (flags & kTitleBarHints) {
        buttons.minimise = flags.testFlag(Qt::WindowMinimizeButtonHint);
        buttons.maximise = flags.testFlag(Qt::WindowMaximizeButtonHint);
    } else {
        // The defaults Qt gives a window that asks for nothing: dialogs and tool windows have
        // only the close button.
        const bool plainWindow = type != Qt::Dialog && type != Qt::Sheet && type != Qt::Tool;
        buttons.minimise = plainWindow;
        buttons.maximise = plainWindow;
    }
    if (!Resizable(minimum, maximum))
        buttons.maximise = false;
    return buttons;
}

TFrameLayout LayOutFrame(QSize frameSize, TFrameButtons buttons, bool hasIcon, int titleWidth) {
    TFrameLayout layout;
    const int buttonTop = (kTitleBar - kButtonSize) / 2;
    // The buttons from the right: close, then maximise, then minimise, with no gap where one
    // is missing.
    int right = frameSize.width() - kButtonsRightMargin;
    const auto nextButton = [&] {
        const QRect button(right - kButtonSize, buttonTop, kButtonSize, kButtonSize);
        right = button.left() - kButtonGap;
        return button;
    };
    layout.close = nextButton();
    if (buttons.maximise)
        layout.maximise = nextButton();
    if (buttons.minimise)
        layout.minimise = nextButton();
    const int freeRight = right + kButtonGap - kTitleGap;

    int freeLeft = kSide + kTitleGap;
    if (hasIcon) {
        layout.icon = QRect(freeLeft, kIconTop, kIconSize, kIconSize);
        freeLeft = layout.icon.right() + 1 + kTitleGap;
    }

    const int room = std::max(0, freeRight - freeLeft);
    const int width = std::min(std::max(0, titleWidth), room);
    layout.titleCut = titleWidth > room;
    // Centred over the whole bar, then pushed in from whichever side it would overlap.
    int left = (frameSize.width() - width) / 2;
    left = std::min(left, freeRight - width);
    left = std::max(left, freeLeft);
    layout.title = QRect(left, 0, width, kTitleBar);
    return layout;
}

}  // namespace tessaro::frame
