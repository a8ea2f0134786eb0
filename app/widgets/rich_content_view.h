#pragma once

#include "widgets/content_rendering.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

namespace idealoom {

// The look of a run of text: the font carries weight, slant, underline, strike-through and family.
struct RichTextStyle {
    QFont font;
    QColor color;
    QColor background;  // invalid: none
    // The height of each line as a multiple of the line's natural height (ascent plus descent as
    // the text layout gives them), not of the font size, as in the Markdown view; the extra is
    // shared above and below the text; none: the natural height. Read from the view's base style.
    std::optional<qreal> lineHeight;

    bool operator==(const RichTextStyle&) const = default;
};

// One piece of styled text: a run (a line break is the run "\n"), or an inline formula drawn by
// the renderer chain, its source shown in the run's style when it cannot be drawn.
struct RichSpan {
    QString text;
    RichTextStyle style;
    std::optional<ContentSpan> formula;
};

// Styled text: the base style and its pieces in order.
struct RichTextSpan {
    RichTextStyle style;
    std::vector<RichSpan> children;

    // Formulas count as their source.
    QString plainText() const;
};

// The inline part of the rich content view: stored rich HTML (b, strong, i, em, u, s, strike, del,
// mark, br, p, div, li) with Markdown emphasis, code spans and inline TeX inside its text runs.
// Never fails; unknown tags are ignored. Trailing blank runs are dropped.
RichTextSpan buildRichContentSpan(const QString& html, const RichTextStyle& base);

enum class TextOverflow { clip, ellipsis };

// One laid-out piece of the view, for tests and accessibility.
struct RichContentPart {
    enum class Kind { text, displayMath };
    Kind kind = Kind::text;
    QString shownText;  // the fragment's text as shown; formulas drawn as images are U+FFFC
    int lineCount = 0;
    QRectF rect;
    bool drawnAsFormula = false;  // a display part that a renderer drew
};

// Read-only view of stored rich HTML: text fragments laid out with QTextLayout, each with its
// own line limit, between display formulas ($$…$$ and \[…\]) set off on their own. Inline TeX
// and Markdown emphasis inside the text are drawn too. Rendering never fails visibly: a formula
// that cannot be drawn shows its source.
class RichContentView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<RichTextStyle> style;  // none: the widget's font and text colour
        std::optional<int> maxLines;         // per text fragment; none: no limit
        TextOverflow overflow = TextOverflow::clip;
        ContentRendererChain renderers = ContentRendererChain::defaultChain();
    };

    explicit RichContentView(const QString& text, QWidget* parent = nullptr);
    RichContentView(const QString& text, Options options, QWidget* parent = nullptr);
    ~RichContentView() override;

    QString text() const { return text_; }
    void setText(const QString& text);

    std::vector<RichContentPart> parts() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Laidout;
    const Laidout& laidOutFor(int width) const;
    RichTextStyle baseStyle() const;
    void invalidate();

    QString text_;
    Options options_;
    // The layout system asks for a few widths in turn; the last ones are kept.
    mutable std::vector<std::unique_ptr<Laidout>> cache_;
};

}  // namespace idealoom
