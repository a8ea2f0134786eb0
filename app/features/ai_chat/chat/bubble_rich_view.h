#pragma once

#include "widgets/rich_content_view.h"

namespace idealoom::chat_screen_internal {

// A restyled message's view, as tall as its text laid out at the width it is given. The view's own
// minimum follows the width it had when that was asked (a new view's default width of a hundred
// pixels makes a paragraph dozens of lines tall), and the list would keep that height below the
// last message; here the height is fitted again whenever the width changes.
class BubbleRichView : public RichContentView {
public:
    using RichContentView::RichContentView;

    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override { return {RichContentView::sizeHint().width(), minimumHeight()}; }
    QSize minimumSizeHint() const override { return {0, minimumHeight()}; }

    void setShownText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitToWidth();
};

}  // namespace idealoom::chat_screen_internal
