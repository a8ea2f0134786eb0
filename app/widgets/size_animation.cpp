/*
 * Animates a block's maximum height between zero and its natural height, and hides the block only
 * once it has shrunk. The running animation is found again by its object name among the block's
 * children, so no other state is kept between calls. The block's own layout is switched off during
 * the movement and back on at the end, or at once when the window is not visible.
 */
#include "widgets/size_animation.h"

#include <QLayout>
#include <QPropertyAnimation>
#include <QWidget>

namespace idealoom {
namespace {

const char* const kAnimationName = "size-animation";

QPropertyAnimation* runningAnimationOf(QWidget* block) {
    return block->findChild<QPropertyAnimation*>(QLatin1String(kAnimationName), Qt::FindDirectChildrenOnly);
}

int naturalHeightOf(QWidget* block) {
    if (block->hasHeightForWidth() && block->width() > 0)
        return block->heightForWidth(block->width());
    return block->sizeHint().height();
}

}  // namespace

void setShownAnimated(QWidget* block, bool shown, std::chrono::milliseconds duration) {
    QPropertyAnimation* running = runningAnimationOf(block);
    // A running animation counts by where it is going, not by what is on screen: a block still
    // shrinking is already "hidden", so a second hide changes nothing and a show turns it round.
    const bool heading = running ? running->property("showing").toBool() : !block->isHidden();
    if (heading == shown)
        return;
    const int reached = block->maximumHeight();
    if (running) {
        // A stopped animation is deleted later, not at once, so it loses its name first; otherwise
        // the next lookup could still find it. Stopping midway does not emit finished, so the
        // clean-up below is skipped and the layout stays off.
        running->setObjectName(QString());
        running->stop();
    }
    if (!block->window()->isVisible()) {
        block->setMaximumHeight(QWIDGETSIZE_MAX);
        block->setVisible(shown);
        if (QLayout* content = block->layout())
            content->setEnabled(true);
        return;
    }
    // Turned round at 50 of 120 pixels, a show runs from 50 to 120 and a hide from 50 to 0, both
    // over the full duration.
    const int from = running ? reached : (shown ? 0 : block->height());
    if (shown) {
        // The cap is set before the block becomes visible, so it does not appear at full height
        // first.
        block->setMaximumHeight(from);
        block->setVisible(true);
        // Laid out at once, so that its natural height is the one for the width it gets.
        if (QWidget* parent = block->parentWidget(); parent && parent->layout())
            parent->layout()->activate();
    }
    const int natural = shown ? naturalHeightOf(block) : 0;
    // The content keeps the place it has at the block's natural height while the block's edge
    // moves over it: squeezed into the height reached, its fields and lines would overlap.
    if (QLayout* content = block->layout(); content && content->isEnabled()) {
        content->setGeometry(QRect(0, 0, block->width(), shown ? natural : block->height()));
        content->setEnabled(false);
    }
    auto* animation = new QPropertyAnimation(block, "maximumHeight", block);
    animation->setObjectName(QLatin1String(kAnimationName));
    animation->setProperty("showing", shown);
    animation->setDuration(int(duration.count()));
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setStartValue(from);
    animation->setEndValue(natural);
    QObject::connect(animation, &QPropertyAnimation::finished, block, [block, animation, shown] {
        animation->setObjectName(QString());
        // The cap is lifted so that the block can grow with its content again.
        block->setMaximumHeight(QWIDGETSIZE_MAX);
        if (!shown)
            block->hide();
        if (QLayout* content = block->layout()) {
            content->setEnabled(true);
            content->activate();
        }
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace idealoom
