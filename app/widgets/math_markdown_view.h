#pragma once

// Shows Markdown with TeX math as selectable, read-only text: cmark-gfm's tree (tables,
// strikethrough, autolinks, task lists, footnotes) built into a QTextDocument, formulas drawn by
// the renderer chain and placed inline; display formulas scroll sideways when wider than the view.

#include "widgets/content_rendering.h"
#include "widgets/markdown_style_sheet.h"

#include <QHash>
#include <QTextBrowser>
#include <QTextObjectInterface>
#include <functional>
#include <optional>
#include <vector>

namespace idealoom {

namespace math_markdown_internal {
class MarkdownDocumentBuilder;
}

// Called with a tapped link's text, target and title.
using LinkTapHandler = std::function<void(const QString& text, const QString& href, const QString& title)>;

class MathMarkdownView : public QTextBrowser, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    explicit MathMarkdownView(QString data, std::optional<MarkdownTextStyle> style = std::nullopt,
                              std::optional<MarkdownStyleSheet> styleSheet = std::nullopt, bool selectable = true,
                              LinkTapHandler onTapLink = {},
                              ContentRendererChain renderers = ContentRendererChain::defaultChain(),
                              QWidget* parent = nullptr);

    const QString& data() const { return data_; }
    void setData(QString data);
    // Builds `markdown`, which must be whole blocks (it ends at a blank line, or the text ends there),
    // after what the view shows, and adds it to data(). Nothing built before is touched, so a text
    // that grows by blocks costs what each block adds; a change of theme builds it again piece by piece.
    void appendBlocks(const QString& markdown);
    // Lets the document go, keeping the text and the height the view had; restoreDocument builds
    // it again. A long reply's parts far from what the window shows are held this way, as text.
    void releaseDocument();
    void restoreDocument();
    bool isDocumentReleased() const { return released_; }

    // One formula of the document, in reading order.
    struct Formula {
        ContentSpan span;
        bool block = false;
        bool typeset = false;  // false: shown as its source text
        RenderedSpan rendered;
        qreal padTop = 0;
        qreal padBottom = 0;
        qreal scrollX = 0;
        qreal visibleWidth = 0;
    };
    const std::vector<Formula>& formulas() const { return formulas_; }
    // Scrolls a display formula sideways (clamped); false when it fits and cannot scroll.
    bool scrollFormula(int index, qreal dx);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                    const QTextFormat& format) override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    friend class math_markdown_internal::MarkdownDocumentBuilder;
    void rebuild();
    void buildAtEnd(const QString& markdown, const MarkdownStyleSheet& sheet);
    MarkdownStyleSheet currentSheet() const;
    void fitHeight();
    int formulaAt(const QPoint& viewportPos) const;

    struct Link {
        QString text;
        QString href;
        QString title;
    };

    QString data_;
    std::vector<qsizetype> pieceEnds_;  // where each appended piece of data_ ends; empty when built whole
    qreal lastBlockMargin_ = 0;         // the spacing the last block had before it was trimmed
    std::optional<MarkdownTextStyle> style_;
    std::optional<MarkdownStyleSheet> styleSheet_;
    bool selectable_ = true;
    LinkTapHandler onTapLink_;
    ContentRendererChain renderers_;
    std::vector<Formula> formulas_;
    std::vector<Link> links_;
    std::vector<QTextFrame*> codeFrames_;
    QColor codeBlockBackground_;
    qreal codeBlockRadius_ = 4;
    qreal builtRatio_ = 0;
    mutable QHash<int, int> heightForWidthCache_;
    bool rebuilding_ = false;
    bool released_ = false;
};

}  // namespace idealoom
