/*
 * Fixes a restyled message's view at the height its text needs for the current width. New text, a
 * resize, a showing and a font or style change each lead to fitToWidth, which alone sets the
 * height.
 */
#include "features/ai_chat/chat/bubble_rich_view.h"

#include <QEvent>
#include <algorithm>

namespace idealoom::chat_screen_internal {

void BubbleRichView::setShownText(const QString& text) {
    setText(text);
    fitToWidth();
}

void BubbleRichView::resizeEvent(QResizeEvent* event) {
    RichContentView::resizeEvent(event);
    fitToWidth();
}

void BubbleRichView::changeEvent(QEvent* event) {
    RichContentView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitToWidth();
}

void BubbleRichView::showEvent(QShowEvent* event) {
    RichContentView::showEvent(event);
    fitToWidth();
}

void BubbleRichView::fitToWidth() {
    // A view not yet laid out may have width 0, so at least 1 is asked for.
    const int height = heightForWidth(std::max(1, width()));
    // setFixedHeight can bring another resizeEvent; the second pass finds both limits equal and
    // ends here.
    if (minimumHeight() == height && maximumHeight() == height)
        return;
    setFixedHeight(height);
    updateGeometry();
}

}  // namespace idealoom::chat_screen_internal
