#pragma once

#include <QPointer>

#include "widgets/math_markdown_view.h"

class QAbstractTextDocumentLayout;

namespace idealoom::chat_screen_internal {

// The Markdown view of a bubble, as tall as its document.
class BubbleMarkdownView : public MathMarkdownView {
public:
    using MathMarkdownView::MathMarkdownView;

    void setMarkdown(const QString& markdown);
    void appendBlocks(const QString& markdown);
    // Makes the height that of the document as drawn.
    void settle();

    // The height is that of the document as laid out at the view's own width (kept as the minimum
    // height by the view), not that of a copy laid out again for every question of the layout:
    // cheaper for a growing reply, and a copy can wrap differently from what is drawn.
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitToDocument();

    QPointer<QAbstractTextDocumentLayout> watchedLayout_;
};

}  // namespace idealoom::chat_screen_internal
