/*
 * Turns a cmark-gfm syntax tree into blocks, frames, tables and character formats at the end of a
 * view's QTextDocument. build() walks the tree once: enter() opens blocks and pushes formats,
 * exit() takes back formats and margins, so a change to one usually needs its counterpart in the
 * other. The last entry of formats_ styles the text being inserted, while leftMargin_, lists_ and
 * quoteBars_ carry the nesting. Math tokens in the text are looked up in mathSlots_ and become
 * object characters that point into the view's formulas_, or plain source when rendering gives no
 * result.
 */
#include "widgets/markdown_document_builder.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <QFontMetricsF>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <algorithm>
#include <cmath>

namespace idealoom::math_markdown_internal {

namespace {

constexpr qreal quoteIndent = 16;
constexpr qreal displayFormulaGap = 6;

qreal pixelSizeOf(const QFont& font) {
    // A font sized in points reports a pixel size of -1; it is converted at 96 dots per inch, so
    // 12 points give 16 pixels.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * 96.0 / 72.0;
}

QString literalOf(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal ? QString::fromUtf8(literal) : QString();
}

// Collects the text below a node with an iterator of its own, so the walk in build() is not
// disturbed. Math tokens go back to their source and a line break counts as a space, so a label
// split over two lines reads "a b".
QString plainTextOf(cmark_node* node, const std::vector<MathSlot>& mathSlots) {
    QString text;
    cmark_iter* iter = cmark_iter_new(node);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node* current = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER)
            continue;
        const auto type = cmark_node_get_type(current);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE)
            text += restoreSource(literalOf(current), mathSlots);
        else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK)
            text += QLatin1Char(' ');
    }
    cmark_iter_free(iter);
    return text;
}

}  // namespace

MarkdownDocumentBuilder::MarkdownDocumentBuilder(MathMarkdownView& view, const MarkdownStyleSheet& sheet,
                                                 std::vector<MathSlot> mathSlots)
    : view_(view), doc_(view.document()), sheet_(sheet), mathSlots_(std::move(mathSlots)), cursor_(doc_) {
    // Blocks are added after what the document holds; an empty last block (a new document, or
    // the one Qt keeps after a table or code box) is taken for the first of them.
    cursor_.movePosition(QTextCursor::End);
    // The length of a block includes its separator, so an empty block has length 1.
    fresh_ = cursor_.block().length() <= 1;
    const QPalette palette = view.palette();
    textColor_ = palette.color(QPalette::Text);
    QColor tint = textColor_;
    tint.setAlphaF(0.08f);
    codeTint_ = sheet.codeBlockBackground.value_or(tint);
    linkColor_ = palette.color(QPalette::Link);
    // The view's own font and colour are the ground that the sheet's paragraph style is merged
    // with. A pixel size has to be there, because spacing, headings and footnotes read
    // base_.pixelSize without a check.
    MarkdownTextStyle theme;
    theme.family = view.font().family();
    theme.pixelSize = pixelSizeOf(view.font());
    theme.color = textColor_;
    base_ = theme.mergedWith(sheet.p.value_or(MarkdownTextStyle{}));
    paragraphSpacing_ = *base_.pixelSize * 0.6;
    // This bottom entry is never popped, so formats_.back() is valid throughout the walk.
    formats_.push_back(charFormat(base_));
}

void MarkdownDocumentBuilder::build(cmark_node* root) {
    // Setting the font lays the whole document out again: a piece added to it leaves it be.
    if (const QFont font = fontOf(base_); doc_->defaultFont() != font)
        doc_->setDefaultFont(font);
    cmark_iter* iter = cmark_iter_new(root);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(iter);
        // Leaf nodes such as text, inline code and code blocks give an enter event but no exit
        // event, so enter() must deal with them completely.
        if (event == CMARK_EVENT_ENTER)
            enter(node);
        else
            exit(node);
    }
    cmark_iter_free(iter);
}

// Starts from the view's font, so each field that the style leaves out keeps the view's value.
QFont MarkdownDocumentBuilder::fontOf(const MarkdownTextStyle& style) const {
    QFont font = view_.font();
    if (style.family) {
        font.setFamilies({*style.family});
        // "monospace" is taken as a request for a fixed-pitch font: a concrete family is tried
        // first, and the style hint guides the fallback when neither name is installed.
        if (*style.family == QLatin1String("monospace")) {
            font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
            font.setStyleHint(QFont::Monospace);
        }
    }
    // QFont takes whole pixel sizes above zero, so 22.4 becomes 22 and anything that rounds to 0
    // becomes 1.
    if (style.pixelSize)
        font.setPixelSize(std::max(1, int(std::lround(*style.pixelSize))));
    if (style.weight)
        font.setWeight(QFont::Weight(*style.weight));
    if (style.italic)
        font.setItalic(*style.italic);
    return font;
}

QTextCharFormat MarkdownDocumentBuilder::charFormat(const MarkdownTextStyle& style) const {
    QTextCharFormat format;
    format.setFont(fontOf(style));
    format.setForeground(style.color.value_or(textColor_));
    if (style.background)
        format.setBackground(*style.background);
    return format;
}

// Lays a style over a format and touches only the fields the style sets, so bold inside italic
// stays italic. charFormat(), by contrast, writes a complete font and would wipe out what the
// enclosing nodes have set.
QTextCharFormat MarkdownDocumentBuilder::over(const QTextCharFormat& current,
                                              const std::optional<MarkdownTextStyle>& style) const {
    QTextCharFormat format = current;
    if (!style)
        return format;
    if (style->family) {
        QFont font = fontOf(MarkdownTextStyle{style->family, {}, {}, {}, {}, {}, {}});
        format.setFontFamilies(font.families());
        format.setFontStyleHint(font.styleHint());
    }
    if (style->pixelSize) {
        QFont font = format.font();
        font.setPixelSize(std::max(1, int(std::lround(*style->pixelSize))));
        format.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    }
    if (style->weight)
        format.setFontWeight(*style->weight);
    if (style->italic)
        format.setFontItalic(*style->italic);
    if (style->color)
        format.setForeground(*style->color);
    if (style->background)
        format.setBackground(*style->background);
    return format;
}

QTextBlockFormat MarkdownDocumentBuilder::paragraphFormat() const {
    QTextBlockFormat format;
    format.setLeftMargin(leftMargin_);
    // Only the innermost list decides: a loose list inside a tight one gets full paragraph
    // spacing.
    const bool tight = !lists_.empty() && lists_.back().tight;
    format.setBottomMargin(tight ? 2 : paragraphSpacing_);
    // The style holds a factor and Qt wants a percentage, so 1.5 becomes 150.
    if (base_.lineHeight)
        format.setLineHeight(*base_.lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    if (!quoteBars_.empty())
        format.setProperty(quoteBarProperty, quoteBars_.back());
    return format;
}

// Opens the next block in the current format and writes a waiting list marker into it. Callers
// must push their character format first, because both the block and the marker take
// formats_.back().
void MarkdownDocumentBuilder::newBlock(QTextBlockFormat format) {
    if (!pendingMarker_.isEmpty()) {
        // The negative indent starts the first line one hanging width left of the margin, and the
        // tab after the marker brings the text back to the margin. With a hanging width of 24 the
        // marker sits at -24 and the text at 0, in line with the wrapped lines below it.
        format.setTextIndent(-pendingHanging_);
        format.setTabPositions({QTextOption::Tab(pendingHanging_, QTextOption::LeftTab)});
    }
    // Reusing the empty block avoids a blank line above the new content.
    if (fresh_) {
        cursor_.setBlockFormat(format);
        cursor_.setBlockCharFormat(formats_.back());
        fresh_ = false;
    } else {
        cursor_.insertBlock(format, formats_.back());
    }
    cursor_.setCharFormat(formats_.back());
    if (!pendingMarker_.isEmpty()) {
        cursor_.insertText(pendingMarker_ + QLatin1Char('\t'), formats_.back());
        // The marker is written once, so a second paragraph of the same item gets the same margin
        // but no marker.
        pendingMarker_.clear();
    }
}

void MarkdownDocumentBuilder::insertPlain(const QString& text) {
    if (text.isEmpty())
        return;
    QString piece = text;
    // Text that follows a display formula in the same paragraph gets a block of its own, but only
    // once something other than white space arrives. After a formula, " tail" opens a block
    // holding "tail", while a lone space is dropped and leaves continuation_ waiting.
    if (continuation_) {
        piece = piece.trimmed().isEmpty()
                    ? QString()
                    : QString(piece).remove(QRegularExpression(QStringLiteral("^\\s+")));
        if (piece.isEmpty())
            return;
        newBlock(*continuation_);
        continuation_.reset();
    }
    cursor_.insertText(piece, formats_.back());
}

// Splits a text node at its math tokens: the text before a token goes in as it is, then the
// formula from the slot the token numbers, and at the end whatever follows the last token. The
// order matters, since each insertion moves the shared cursor_.
void MarkdownDocumentBuilder::insertText(const QString& literal) {
    qsizetype cursor = 0;
    auto it = tokenPattern().globalMatch(literal);
    while (it.hasNext()) {
        const auto match = it.next();
        insertPlain(literal.mid(cursor, match.capturedStart() - cursor));
        cursor = match.capturedEnd();
        const auto index = match.captured(1).toLongLong();
        // The cursor has already passed the token, so one whose number has no slot disappears from
        // the text.
        if (index < 0 || index >= qsizetype(mathSlots_.size()))
            continue;
        const MathSlot& slot = mathSlots_[size_t(index)];
        if (slot.block)
            insertBlockFormula(slot.element);
        else
            insertInlineFormula(slot.element);
    }
    insertPlain(literal.mid(cursor));
}

QColor MarkdownDocumentBuilder::colorOf(const QTextCharFormat& format) const {
    // A format without a foreground reports a brush of style NoBrush, whose colour says nothing
    // about the text, so the view's text colour is used.
    return format.foreground().style() == Qt::NoBrush ? textColor_ : format.foreground().color();
}

// The index counts all formulas the view holds, including those there before this builder, so it
// is not the index of the math slot.
int MarkdownDocumentBuilder::addFormula(MathMarkdownView::Formula formula) {
    view_.formulas_.push_back(std::move(formula));
    return int(view_.formulas_.size()) - 1;
}

void MarkdownDocumentBuilder::insertInlineFormula(const MathElement& element) {
    const QTextCharFormat current = over(formats_.back(), sheet_.mathInline);
    MathMarkdownView::Formula formula;
    formula.span = contentSpanOf(element, false);
    const auto rendered =
        view_.renderers_.build(formula.span, current.font(), colorOf(current), view_.builtRatio_);
    // A formula that cannot be rendered is still recorded, with typeset left unset, and its source
    // is shown. insertPlain() opens a waiting continuation block itself, which is why that step
    // comes only after this branch.
    if (!rendered) {
        addFormula(formula);
        insertPlain(formula.span.src);
        return;
    }
    if (continuation_) {
        newBlock(*continuation_);
        continuation_.reset();
    }
    formula.typeset = true;
    formula.rendered = *rendered;
    QTextCharFormat object = current;
    object.setObjectType(formulaObjectType);
    const QFontMetricsF metrics(current.font());
    const qreal depth = rendered->height - rendered->ascent;
    if (depth <= metrics.descent() + 0.5) {
        // Shallow formulas end at the baseline and hang into the line's descent, so they do
        // not make their line taller than its text.
        formula.padBottom = -depth;
    } else {
        // Qt centres a middle-aligned object on half the x-height; padding puts its baseline on the text's.
        const qreal shift = metrics.xHeight() / 2 - rendered->ascent + depth;
        // At most one of the two pads is above zero. With an x-height of 8, an ascent of 15 and a
        // depth of 5 the shift is 4 - 15 + 5 = -6, so 6 pixels are added below and none above.
        formula.padTop = std::max(0.0, shift);
        formula.padBottom = std::max(0.0, -shift);
        object.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    }
    // addFormula() takes the formula by value, so its padding must be final before this call.
    object.setProperty(formulaIndexProperty, addFormula(formula));
    cursor_.insertText(QString(QChar::ObjectReplacementCharacter), object);
}

void MarkdownDocumentBuilder::insertBlockFormula(const MathElement& element) {
    // A display formula uses the base paragraph format, so an enclosing heading, emphasis or link
    // does not change its size or colour.
    const QTextCharFormat paragraph = charFormat(base_);
    MathMarkdownView::Formula formula;
    formula.span = contentSpanOf(element, true);
    formula.block = true;
    const auto rendered =
        view_.renderers_.build(formula.span, paragraph.font(), colorOf(paragraph), view_.builtRatio_);
    // Kept before the formula's own margins and alignment are set, so that text after it returns
    // to the look of the paragraph.
    const QTextBlockFormat resume = paragraphFormat();
    QTextBlockFormat format = resume;
    format.setTopMargin(displayFormulaGap);
    format.setBottomMargin(displayFormulaGap);
    format.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
    if (rendered)
        format.setAlignment(Qt::AlignHCenter);
    // When one display formula follows another, the block still waiting after the first is not
    // opened, which would leave an empty line between them.
    continuation_.reset();
    // A paragraph that holds nothing but the formula gives its own block to it.
    if (cursor_.block().length() <= 1 && pendingMarker_.isEmpty() && !fresh_)
        cursor_.setBlockFormat(format);
    else
        newBlock(format);
    if (!rendered) {
        addFormula(formula);
        cursor_.insertText(formula.span.src, paragraph);
    } else {
        formula.typeset = true;
        formula.rendered = *rendered;
        QTextCharFormat object = paragraph;
        object.setObjectType(formulaObjectType);
        object.setProperty(formulaIndexProperty, addFormula(formula));
        cursor_.insertText(QString(QChar::ObjectReplacementCharacter), object);
    }
    continuation_ = resume;
}

void MarkdownDocumentBuilder::popFormat() {
    if (formats_.size() > 1)
        formats_.pop_back();
}

void MarkdownDocumentBuilder::enter(cmark_node* node) {
    const auto type = cmark_node_get_type(node);
    const QString typeName = QString::fromUtf8(cmark_node_get_type_string(node));
    switch (type) {
        case CMARK_NODE_PARAGRAPH:
            // Inside a table beginCell() has already put the cursor into the cell's own block.
            if (table_)
                return;
            newBlock(paragraphFormat());
            return;
        case CMARK_NODE_HEADING:
            enterHeading(node);
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            enterBlockQuote();
            return;
        case CMARK_NODE_LIST:
            enterList(node);
            return;
        case CMARK_NODE_ITEM:
            enterItem(node, typeName);
            return;
        case CMARK_NODE_CODE_BLOCK:
            codeBlock(restoreSource(literalOf(node), mathSlots_));
            return;
        case CMARK_NODE_HTML_BLOCK:
            // Raw HTML is shown as source in the same box as code and is not interpreted.
            codeBlock(restoreSource(literalOf(node), mathSlots_));
            return;
        case CMARK_NODE_THEMATIC_BREAK: {
            QTextBlockFormat format = paragraphFormat();
            format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                               QTextLength(QTextLength::PercentageLength, 100));
            newBlock(format);
            return;
        }
        case CMARK_NODE_FOOTNOTE_DEFINITION:
            enterFootnoteDefinition();
            return;
        case CMARK_NODE_TEXT:
            insertText(literalOf(node));
            return;
        case CMARK_NODE_SOFTBREAK:
            // After a display formula the next text starts a new block anyway, so the break
            // between them is left out.
            if (!continuation_)
                insertPlain(QStringLiteral(" "));
            return;
        case CMARK_NODE_LINEBREAK:
            if (!continuation_)
                insertPlain(QString(QChar::LineSeparator));
            return;
        case CMARK_NODE_CODE:
            insertCode(node);
            return;
        case CMARK_NODE_HTML_INLINE:
            insertInlineHtml(node);
            return;
        case CMARK_NODE_EMPH: {
            QTextCharFormat format = formats_.back();
            format.setFontItalic(true);
            pushFormat(over(format, sheet_.em));
            return;
        }
        case CMARK_NODE_STRONG: {
            QTextCharFormat format = formats_.back();
            format.setFontWeight(700);
            pushFormat(over(format, sheet_.strong));
            return;
        }
        case CMARK_NODE_LINK:
            enterLink(node);
            return;
        case CMARK_NODE_IMAGE: {
            // Images are never fetched; their description stands in for them.
            QTextCharFormat format = formats_.back();
            format.setFontItalic(true);
            pushFormat(format);
            return;
        }
        case CMARK_NODE_FOOTNOTE_REFERENCE:
            insertFootnoteReference(node);
            return;
        default:
            break;
    }
    // Node types of cmark extensions get their values at run time and cannot be case labels, so
    // they are told apart by name.
    enterExtension(node, typeName);
}

void MarkdownDocumentBuilder::enterHeading(cmark_node* node) {
    const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
    static constexpr qreal scale[] = {1.6, 1.4, 1.2, 1.1, 1.0, 0.95};
    MarkdownTextStyle heading;
    heading.pixelSize = *base_.pixelSize * scale[level - 1];
    heading.weight = 700;
    // The sheet's heading style is applied last and so wins over the built-in size and weight.
    // With a base of 16 pixels, level 2 gives 16 * 1.4 = 22.4, which is set as 22.
    pushFormat(over(over(formats_.back(), heading), sheet_.headings[size_t(level - 1)]));
    QTextBlockFormat format = paragraphFormat();
    // Read before newBlock() clears fresh_: a heading that takes over an empty block gets no gap
    // above it.
    format.setTopMargin(fresh_ ? 0 : paragraphSpacing_ * 0.6);
    format.setBottomMargin(paragraphSpacing_ * 0.6);
    format.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
    newBlock(format);
}

void MarkdownDocumentBuilder::enterBlockQuote() {
    // The bar is placed before the margin grows, so it stands left of the quoted text. From a
    // margin of 0 the first level has its bar at 3 and text at 16, the second its bar at 19 and
    // text at 32.
    quoteBars_.push_back(leftMargin_ + 3);
    leftMargin_ += quoteIndent;
    QTextCharFormat format = formats_.back();
    QColor muted = colorOf(format);
    // The alpha is set and not multiplied, so nested quotes do not grow fainter with each level.
    muted.setAlphaF(0.7f);
    format.setForeground(muted);
    pushFormat(format);
}

void MarkdownDocumentBuilder::enterList(cmark_node* node) {
    ListState list;
    list.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    list.tight = cmark_node_get_list_tight(node) != 0;
    list.next = cmark_node_get_list_start(node);
    list.delimiter =
        cmark_node_get_list_delim(node) == CMARK_PAREN_DELIM ? QStringLiteral(")") : QStringLiteral(".");
    const QFontMetricsF metrics(formats_.back().font());
    int items = 0;
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) ++items;
    // The last number is taken as the widest marker: five items starting at 8 end at 8 + 5 - 1 =
    // 12, so "12." is measured. Unordered lists measure the check box, so that task items fit too.
    const QString widest =
        list.ordered ? QString::number(list.next + items - 1) + list.delimiter : QStringLiteral("\u2610");
    list.hanging =
        std::max(metrics.horizontalAdvance(widest) + metrics.averageCharWidth(), metrics.height() * 1.2);
    lists_.push_back(list);
}

void MarkdownDocumentBuilder::enterItem(cmark_node* node, const QString& typeName) {
    if (lists_.empty())
        return;
    ListState& list = lists_.back();
    // A task item keeps the ordinary item type and differs only in its type name. It takes its box
    // in place of a number and leaves list.next as it is.
    if (typeName == QLatin1String("tasklist"))
        pendingMarker_ = cmark_gfm_extensions_get_tasklist_item_checked(node) ? QStringLiteral("\u2611")
                                                                              : QStringLiteral("\u2610");
    else if (list.ordered)
        pendingMarker_ = QString::number(list.next++) + list.delimiter;
    else
        pendingMarker_ = lists_.size() % 3 == 1   ? QStringLiteral("\u2022")
                         : lists_.size() % 3 == 2 ? QStringLiteral("\u25E6")
                                                  : QStringLiteral("\u25AA");
    // exit() takes the same amount off again, reading it from lists_.back(), so list.hanging must
    // not change while the item is open.
    leftMargin_ += list.hanging;
    pendingHanging_ = list.hanging;
}

void MarkdownDocumentBuilder::enterFootnoteDefinition() {
    // Only the first definition draws the rule that sets the footnotes apart. The counter is
    // raised here, so the marker below starts at 1.
    if (footnotes_++ == 0) {
        QTextBlockFormat rule = paragraphFormat();
        rule.setTopMargin(paragraphSpacing_);
        rule.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                         QTextLength(QTextLength::PercentageLength, 100));
        newBlock(rule);
    }
    QTextCharFormat small = formats_.back();
    QFont font = small.font();
    // Footnotes are set at 85 percent of the base size: 16 pixels give 13.6, rounded to 14.
    font.setPixelSize(std::max(1, int(std::lround(*base_.pixelSize * 0.85))));
    small.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    pushFormat(small);
    const QFontMetricsF metrics(font);
    pendingMarker_ = QString::number(footnotes_) + QLatin1Char('.');
    pendingHanging_ = std::max(metrics.horizontalAdvance(QStringLiteral("99.")) + metrics.averageCharWidth(),
                               metrics.height() * 1.2);
    leftMargin_ += pendingHanging_;
    // The definition poses as a tight list, which gives its paragraphs the small bottom margin and
    // lets exit() find the indent to take back.
    lists_.push_back({true, true, 1, pendingHanging_, QStringLiteral(".")});
}

void MarkdownDocumentBuilder::insertCode(cmark_node* node) {
    QTextCharFormat format =
        over(formats_.back(),
             sheet_.code.value_or(MarkdownTextStyle{QStringLiteral("monospace"), {}, {}, {}, {}, {}, {}}));
    if (!sheet_.code || !sheet_.code->background)
        format.setBackground(codeTint_);
    pushFormat(format);
    // Code is literal, so a math token inside it goes back to its source and is not typeset.
    insertPlain(restoreSource(literalOf(node), mathSlots_));
    popFormat();
}

void MarkdownDocumentBuilder::insertInlineHtml(cmark_node* node) {
    const QString html = restoreSource(literalOf(node), mathSlots_);
    // "<br>", "<br/>" and "<BR />" break the line; every other tag appears as text.
    static const QRegularExpression lineBreak(QStringLiteral(R"(^<br\s*/?>$)"),
                                              QRegularExpression::CaseInsensitiveOption);
    insertPlain(lineBreak.match(html.trimmed()).hasMatch() ? QString(QChar::LineSeparator) : html);
}

void MarkdownDocumentBuilder::enterLink(cmark_node* node) {
    const auto index = view_.links_.size();
    const char* url = cmark_node_get_url(node);
    const char* title = cmark_node_get_title(node);
    view_.links_.push_back({plainTextOf(node, mathSlots_),
                            restoreSource(url ? QString::fromUtf8(url) : QString(), mathSlots_),
                            title ? QString::fromUtf8(title) : QString()});
    QTextCharFormat format = formats_.back();
    format.setAnchor(true);
    // The anchor carries the position in links_ and not the address itself, so the index must be
    // taken before the entry is added.
    format.setAnchorHref(QStringLiteral("idealoom-link:%1").arg(index));
    format.setForeground(linkColor_);
    format.setFontUnderline(true);
    if (!view_.links_.back().title.isEmpty())
        format.setToolTip(view_.links_.back().title);
    pushFormat(over(format, sheet_.a));
}

void MarkdownDocumentBuilder::insertFootnoteReference(cmark_node* node) {
    QTextCharFormat format = formats_.back();
    format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    format.setForeground(linkColor_);
    pushFormat(format);
    insertPlain(literalOf(node));
    // exit() does nothing for a footnote reference, so its format is taken off here.
    popFormat();
}

void MarkdownDocumentBuilder::enterExtension(cmark_node* node, const QString& typeName) {
    if (typeName == QLatin1String("table"))
        beginTable(node);
    else if (typeName == QLatin1String("table_header") || typeName == QLatin1String("table_row"))
        beginRow(typeName == QLatin1String("table_header"));
    else if (typeName == QLatin1String("table_cell"))
        beginCell();
    else if (typeName == QLatin1String("strikethrough")) {
        QTextCharFormat format = formats_.back();
        // The format pushed here is popped by name at the end of exit().
        format.setFontStrikeOut(true);
        pushFormat(format);
    }
}

void MarkdownDocumentBuilder::exit(cmark_node* node) {
    const auto type = cmark_node_get_type(node);
    const QString typeName = QString::fromUtf8(cmark_node_get_type_string(node));
    switch (type) {
        case CMARK_NODE_PARAGRAPH:
            // Drops a block still waiting after a closing display formula, so that it cannot open
            // inside the next paragraph.
            continuation_.reset();
            return;
        case CMARK_NODE_HEADING:
            continuation_.reset();
            popFormat();
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            if (!quoteBars_.empty())
                quoteBars_.pop_back();
            leftMargin_ -= quoteIndent;
            popFormat();
            return;
        case CMARK_NODE_LIST: {
            if (!lists_.empty())
                lists_.pop_back();
            // The last item of a tight list has a bottom margin of only 2 pixels. When the
            // outermost list closes, that block gets full paragraph spacing to keep what follows
            // clear of it.
            if (lists_.empty()) {
                QTextBlockFormat format = cursor_.blockFormat();
                format.setBottomMargin(paragraphSpacing_);
                cursor_.setBlockFormat(format);
            }
            return;
        }
        case CMARK_NODE_ITEM:
            if (!lists_.empty())
                leftMargin_ -= lists_.back().hanging;
            // An item that opened no block still has its marker waiting; without this it would
            // turn up on a block after the item.
            pendingMarker_.clear();
            return;
        case CMARK_NODE_FOOTNOTE_DEFINITION:
            if (!lists_.empty()) {
                leftMargin_ -= lists_.back().hanging;
                lists_.pop_back();
            }
            pendingMarker_.clear();
            popFormat();
            return;
        case CMARK_NODE_EMPH:
        case CMARK_NODE_STRONG:
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE:
            popFormat();
            return;
        default:
            break;
    }
    if (typeName == QLatin1String("table"))
        endTable();
    else if (typeName == QLatin1String("table_cell") || typeName == QLatin1String("table_row") ||
             typeName == QLatin1String("table_header"))
        continuation_.reset();
    // Only a header row pushed a bold format in beginRow(), so an ordinary row must not pop one.
    if (typeName == QLatin1String("table_header") || typeName == QLatin1String("strikethrough"))
        popFormat();
}

void MarkdownDocumentBuilder::codeBlock(QString literal) {
    // The literal of a code block ends with a newline, which would show as an empty last line in
    // the box.
    if (literal.endsWith(QLatin1Char('\n')))
        literal.chop(1);
    // A code block that comes first in a list item needs a block ahead of it to carry the marker,
    // since the frame does not take one.
    if (!pendingMarker_.isEmpty())
        newBlock(paragraphFormat());
    QTextFrameFormat frame;
    frame.setPadding(8);
    frame.setLeftMargin(leftMargin_);
    frame.setTopMargin(fresh_ ? 0 : 2);
    frame.setBottomMargin(paragraphSpacing_);
    frame.setBorder(0);
    QTextFrame* code = cursor_.insertFrame(frame);
    view_.codeFrames_.push_back(code);
    QTextCharFormat format =
        over(formats_.back(),
             sheet_.code.value_or(MarkdownTextStyle{QStringLiteral("monospace"), {}, {}, {}, {}, {}, {}}));
    // Removes the background meant for inline code, so that the lines do not carry strips of their
    // own inside the box.
    format.clearBackground();
    QTextBlockFormat block;
    block.setNonBreakableLines(false);
    // The frame already holds the left margin, so the block inside starts from plain settings and
    // does not indent twice.
    cursor_.setBlockFormat(block);
    cursor_.setBlockCharFormat(format);
    // One block for the whole box, its lines broken inside it: a block per line costs the
    // document a layout of its own for every line of code.
    literal.replace(QLatin1Char('\n'), QChar::LineSeparator);
    cursor_.insertText(literal, format);
    // insertFrame() left the cursor inside the box. It now moves to the block after the frame, and
    // fresh_ lets the next content take that block over.
    cursor_ = code->lastCursorPosition();
    cursor_.movePosition(QTextCursor::NextBlock);
    fresh_ = true;
    continuation_.reset();
}

void MarkdownDocumentBuilder::beginTable(cmark_node* node) {
    int rows = 0;
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) ++rows;
    const int columns = std::max<int>(1, cmark_gfm_extensions_get_table_columns(node));
    // Columns start with no alignment, which beginCell() treats as left.
    alignments_.assign(size_t(columns), 0);
    if (const uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(node))
        for (int i = 0; i < columns; ++i) alignments_[size_t(i)] = char(aligns[i]);
    QTextTableFormat format;
    format.setBorder(1);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderCollapse(true);
    QColor border = textColor_;
    border.setAlphaF(0.3f);
    format.setBorderBrush(border);
    format.setCellPadding(5);
    format.setCellSpacing(0);
    format.setLeftMargin(leftMargin_);
    format.setBottomMargin(paragraphSpacing_);
    if (!fresh_)
        cursor_.insertBlock(paragraphFormat(), formats_.back());
    table_ = cursor_.insertTable(std::max(1, rows), columns, format);
    // Row and column are raised before use, so both start at -1 and the first cell is 0, 0.
    tableRow_ = -1;
    fresh_ = false;
}

void MarkdownDocumentBuilder::beginRow(bool header) {
    ++tableRow_;
    tableColumn_ = -1;
    if (header) {
        QTextCharFormat format = formats_.back();
        format.setFontWeight(700);
        pushFormat(format);
    }
}

void MarkdownDocumentBuilder::beginCell() {
    if (!table_)
        return;
    ++tableColumn_;
    // This also guards alignments_, which has one entry for each column of the table.
    if (tableRow_ >= table_->rows() || tableColumn_ >= table_->columns())
        return;
    cursor_ = table_->cellAt(tableRow_, tableColumn_).firstCursorPosition();
    QTextBlockFormat block;
    const char align = alignments_[size_t(tableColumn_)];
    block.setAlignment(align == 'c' ? Qt::AlignHCenter : align == 'r' ? Qt::AlignRight : Qt::AlignLeft);
    cursor_.setBlockFormat(block);
    cursor_.setCharFormat(formats_.back());
}

void MarkdownDocumentBuilder::endTable() {
    if (!table_)
        return;
    // Leaves the last cell for the block that Qt keeps after a table. Clearing table_ lets
    // paragraphs open blocks again.
    cursor_ = table_->lastCursorPosition();
    cursor_.movePosition(QTextCursor::NextBlock);
    table_ = nullptr;
    fresh_ = true;
}

}  // namespace idealoom::math_markdown_internal
