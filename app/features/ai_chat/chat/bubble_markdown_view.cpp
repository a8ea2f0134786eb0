/*
 * Keeps a Markdown view's minimum height equal to the height of its laid-out document. New text, a
 * showing or a changed style goes through settle, which follows the current layout object and then
 * fits; a resize or a size signal from the layout fits directly.
 */
#include "features/ai_chat/chat/bubble_markdown_view.h"

#include <QAbstractTextDocumentLayout>
#include <algorithm>
#include <cmath>

namespace idealoom::chat_screen_internal {

void BubbleMarkdownView::setMarkdown(const QString& markdown) {
    setData(markdown);
    settle();
}

void BubbleMarkdownView::appendBlocks(const QString& markdown) {
    MathMarkdownView::appendBlocks(markdown);
    settle();
}

void BubbleMarkdownView::settle() {
    // Connects once per layout object: repeated calls would pile up connections, and a replaced
    // layout needs a new one.
    if (watchedLayout_ != document()->documentLayout()) {
        watchedLayout_ = document()->documentLayout();
        connect(watchedLayout_, &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fitToDocument(); });
    }
    fitToDocument();
}

QSize BubbleMarkdownView::sizeHint() const {
    const int width = int(std::ceil(document()->idealWidth())) + 2 * frameWidth();
    // An ideal width of 900 becomes 600, and one of 50 becomes 200.
    return {std::clamp(width, 200, 600), minimumHeight()};
}

void BubbleMarkdownView::changeEvent(QEvent* event) {
    MathMarkdownView::changeEvent(event);
    settle();
}

void BubbleMarkdownView::showEvent(QShowEvent* event) {
    MathMarkdownView::showEvent(event);
    settle();
}

void BubbleMarkdownView::resizeEvent(QResizeEvent* event) {
    MathMarkdownView::resizeEvent(event);
    fitToDocument();
}

void BubbleMarkdownView::fitToDocument() {
    if (isDocumentReleased())
        return;
    // Rounded up so that no part of the last line is cut: 40.2 with a frame of 1 gives 41 + 2 =
    // 43.
    const int height = int(std::ceil(document()->size().height())) + 2 * frameWidth();
    // Stops the circle in which a new height causes a resize and the resize another fit.
    if (minimumHeight() == height)
        return;
    setMinimumHeight(height);
    updateGeometry();
}

}  // namespace idealoom::chat_screen_internal
