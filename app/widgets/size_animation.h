#pragma once

#include <chrono>

class QWidget;

namespace idealoom {

inline constexpr std::chrono::milliseconds sizeAnimationDuration{200};

// Shows or hides `block` by growing or shrinking its height to its natural height or to nothing.
// A block whose window is not on screen yet changes at once. While it runs, the animation is the
// block's child named "size-animation"; a call that turns it round starts from the height reached.
void setShownAnimated(QWidget* block, bool shown, std::chrono::milliseconds duration = sizeAnimationDuration);

}  // namespace idealoom
