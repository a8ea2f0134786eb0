#pragma once

// Internal to MathMarkdownView: the walk over cmark's tree that writes the view's document.

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextFormat>
#include <optional>
#include <vector>

#include "widgets/markdown_style_sheet.h"
#include "widgets/math_markdown_view.h"
#include "widgets/protected_markdown.h"

class QTextDocument;
class QTextTable;
struct cmark_node;

namespace idealoom::math_markdown_internal {

// The marks the builder leaves in the document for the view: a formula object, its index in the
// view's formulas, and the x of the bar beside quoted blocks.
inline constexpr int formulaObjectType = QTextFormat::UserObject + 71;
inline constexpr int formulaIndexProperty = QTextFormat::UserProperty + 71;
inline constexpr int quoteBarProperty = QTextFormat::UserProperty + 72;

// Walks cmark's tree once and writes the view's document.
class MarkdownDocumentBuilder {
public:
    MarkdownDocumentBuilder(MathMarkdownView& view, const MarkdownStyleSheet& sheet,
                            std::vector<MathSlot> mathSlots);

    void build(cmark_node* root);

private:
    struct ListState {
        bool ordered = false;
        bool tight = true;
        int next = 1;
        qreal hanging = 0;
        QString delimiter;
    };

    QFont fontOf(const MarkdownTextStyle& style) const;
    QTextCharFormat charFormat(const MarkdownTextStyle& style) const;
    // Applies the parts of a style sheet entry over the current format.
    QTextCharFormat over(const QTextCharFormat& current, const std::optional<MarkdownTextStyle>& style) const;
    QTextBlockFormat paragraphFormat() const;
    void newBlock(QTextBlockFormat format);
    void insertPlain(const QString& text);
    void insertText(const QString& literal);
    QColor colorOf(const QTextCharFormat& format) const;
    int addFormula(MathMarkdownView::Formula formula);
    void insertInlineFormula(const MathElement& element);
    void insertBlockFormula(const MathElement& element);
    void pushFormat(const QTextCharFormat& format) { formats_.push_back(format); }
    void popFormat();

    void enter(cmark_node* node);
    void enterHeading(cmark_node* node);
    void enterBlockQuote();
    // The markers hang in a column as wide as the list's widest one.
    void enterList(cmark_node* node);
    void enterItem(cmark_node* node, const QString& typeName);
    // The first definition opens the notes under a rule; each one is numbered like a list item.
    void enterFootnoteDefinition();
    void insertCode(cmark_node* node);
    void insertInlineHtml(cmark_node* node);
    void enterLink(cmark_node* node);
    void insertFootnoteReference(cmark_node* node);
    // The GFM extensions' nodes have no type of their own in cmark: they are known by name.
    void enterExtension(cmark_node* node, const QString& typeName);
    void exit(cmark_node* node);
    void codeBlock(QString literal);
    void beginTable(cmark_node* node);
    void beginRow(bool header);
    void beginCell();
    void endTable();

    MathMarkdownView& view_;
    QTextDocument* doc_;
    const MarkdownStyleSheet& sheet_;
    std::vector<MathSlot> mathSlots_;
    QTextCursor cursor_;
    MarkdownTextStyle base_;
    QColor textColor_;
    QColor codeTint_;
    QColor linkColor_;
    qreal paragraphSpacing_ = 8;
    qreal leftMargin_ = 0;
    bool fresh_ = true;
    QString pendingMarker_;
    qreal pendingHanging_ = 0;
    std::optional<QTextBlockFormat> continuation_;
    std::vector<QTextCharFormat> formats_;
    std::vector<ListState> lists_;
    std::vector<qreal> quoteBars_;
    int footnotes_ = 0;
    QTextTable* table_ = nullptr;
    int tableRow_ = -1;
    int tableColumn_ = -1;
    std::vector<char> alignments_;
};

}  // namespace idealoom::math_markdown_internal
