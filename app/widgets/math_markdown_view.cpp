#include "widgets/math_markdown_view.h"

#include "widgets/markdown_indentation.h"
#include "widgets/math_normalization.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollBar>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QWheelEvent>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cmath>
#include <memory>

namespace idealoom {

namespace {

constexpr int formulaObjectType = QTextFormat::UserObject + 71;
constexpr int formulaIndexProperty = QTextFormat::UserProperty + 71;
constexpr int quoteBarProperty = QTextFormat::UserProperty + 72;  // x of the bar beside quoted blocks
constexpr qreal quoteIndent = 16;
constexpr qreal displayFormulaGap = 6;
constexpr qreal overflowTolerance = 0.5;
constexpr qreal scrollBarRoom = 6;

// Math is swapped out for these tokens before cmark sees the text, so Markdown cannot touch it.
// They are built from private-use characters that are removed from the input first.
constexpr char16_t tokenOpen = 0xE000;
constexpr char16_t tokenClose = 0xE001;

QString tokenFor(qsizetype index) { return QChar(tokenOpen) + QString::number(index) + QChar(tokenClose); }

const QRegularExpression& tokenPattern() {
    static const QRegularExpression pattern(QString(QChar(tokenOpen)) + QStringLiteral("(\\d+)") + QChar(tokenClose));
    return pattern;
}

struct MathSlot {
    MathElement element;
    bool block = false;
};

struct ProtectedMarkdown {
    QString text;
    std::vector<MathSlot> mathSlots;
};

const QRegularExpression& fenceOpener() {
    static const QRegularExpression pattern(QStringLiteral("^(`{3,}|~{3,})"));
    return pattern;
}

const QRegularExpression& listItemStart() {
    static const QRegularExpression pattern(QStringLiteral(R"(^([-*+]|\d{1,9}[.)])( +|$))"));
    return pattern;
}

// Inline formulas of one run of paragraph text; code spans and backslash escapes keep their content.
QString protectInline(const QString& text, const InlineMathSyntax& syntax, std::vector<MathSlot>& mathSlots) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('`')) {
            qsizetype run = 1;
            while (i + run < n && text.at(i + run) == QLatin1Char('`'))
                ++run;
            const QString fence(run, QLatin1Char('`'));
            qsizetype close = text.indexOf(fence, i + run);
            while (close >= 0 && close + run < n && text.at(close + run) == QLatin1Char('`')) {
                qsizetype end = close;
                while (end < n && text.at(end) == QLatin1Char('`'))
                    ++end;
                close = text.indexOf(fence, end);
            }
            const qsizetype end = close >= 0 ? close + run : i + run;
            out += QStringView(text).mid(i, end - i);
            i = end;
            continue;
        }
        if (c == QLatin1Char('\\') || c == QLatin1Char('$')) {
            if (auto match = syntax.matchAt(text, i)) {
                out += tokenFor(qsizetype(mathSlots.size()));
                mathSlots.push_back({match->element, false});
                i += match->length;
                continue;
            }
            if (c == QLatin1Char('\\') && i + 1 < n) {
                out += QStringView(text).mid(i, 2);
                i += 2;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

// Finds display blocks line by line and inline formulas in the paragraph text between them,
// leaving fenced and indented code as it is.
ProtectedMarkdown protectMath(const QString& markdown) {
    QString clean = markdown;
    clean.replace(QChar(tokenOpen), QChar(0xFFFD));
    clean.replace(QChar(tokenClose), QChar(0xFFFD));
    const QStringList lines = clean.split(QLatin1Char('\n'));
    const InlineMathSyntax inlineSyntax;
    const BlockMathSyntax blockSyntax;

    ProtectedMarkdown result;
    QStringList out;
    QStringList chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        out << protectInline(chunk.join(QLatin1Char('\n')), inlineSyntax, result.mathSlots);
        chunk.clear();
    };
    QString openFence;
    bool previousBlank = true;
    bool inIndentedCode = false;
    bool listActive = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        qsizetype indent = 0;
        while (indent < line.size() && line.at(indent) == QLatin1Char(' '))
            ++indent;
        const QString content = line.mid(indent);
        if (!openFence.isEmpty()) {
            out << line;
            if (content.startsWith(openFence))
                openFence.clear();
            continue;
        }
        if (indent < 4) {
            if (const auto fence = fenceOpener().match(content); fence.hasMatch()) {
                flush();
                openFence = fence.captured(1);
                out << line;
                previousBlank = false;
                continue;
            }
        }
        if (content.trimmed().isEmpty()) {
            flush();
            out << line;
            previousBlank = true;
            continue;
        }
        if (indent >= 4 && (previousBlank || inIndentedCode) && !listActive) {
            flush();
            out << line;
            inIndentedCode = true;
            previousBlank = false;
            continue;
        }
        inIndentedCode = false;
        if (indent < 4 && listItemStart().match(content).hasMatch())
            listActive = true;
        else if (indent == 0 && previousBlank)
            listActive = false;
        previousBlank = false;
        if (auto block = blockSyntax.parse(lines, i)) {
            flush();
            out << line.left(indent) + tokenFor(qsizetype(result.mathSlots.size()));
            result.mathSlots.push_back({block->element, true});
            i += block->linesConsumed - 1;
            continue;
        }
        chunk << line;
    }
    flush();
    result.text = out.join(QLatin1Char('\n'));
    return result;
}

// Puts the source back where a token landed in text that is shown literally (code, HTML, addresses).
QString restoreSource(const QString& text, const std::vector<MathSlot>& mathSlots) {
    if (!text.contains(QChar(tokenOpen)))
        return text;
    QString out;
    qsizetype cursor = 0;
    auto it = tokenPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        out += QStringView(text).mid(cursor, match.capturedStart() - cursor);
        const auto index = match.captured(1).toLongLong();
        if (index >= 0 && index < qsizetype(mathSlots.size()))
            out += mathSlots[size_t(index)].element.attributes.value(QStringLiteral("src"));
        cursor = match.capturedEnd();
    }
    out += QStringView(text).mid(cursor);
    return out;
}

qreal pixelSizeOf(const QFont& font) {
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * 96.0 / 72.0;
}

QString literalOf(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal ? QString::fromUtf8(literal) : QString();
}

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

struct CmarkDocument {
    cmark_parser* parser = nullptr;
    cmark_node* root = nullptr;
    ~CmarkDocument() {
        if (root)
            cmark_node_free(root);
        if (parser)
            cmark_parser_free(parser);
    }
};

}  // namespace

MarkdownTextStyle MarkdownTextStyle::mergedWith(const MarkdownTextStyle& over) const {
    MarkdownTextStyle merged = *this;
    if (over.family)
        merged.family = over.family;
    if (over.pixelSize)
        merged.pixelSize = over.pixelSize;
    if (over.weight)
        merged.weight = over.weight;
    if (over.italic)
        merged.italic = over.italic;
    if (over.color)
        merged.color = over.color;
    if (over.background)
        merged.background = over.background;
    if (over.lineHeight)
        merged.lineHeight = over.lineHeight;
    return merged;
}

MarkdownStyleSheet MarkdownStyleSheet::fromStyle(const std::optional<MarkdownTextStyle>& style) {
    MarkdownStyleSheet sheet;
    if (!style)
        return sheet;
    sheet.p = *style;
    sheet.code = *style;
    sheet.code->family = QStringLiteral("monospace");
    sheet.em = *style;
    sheet.em->italic = true;
    sheet.strong = *style;
    sheet.strong->weight = 700;
    return sheet;
}

// Walks cmark's tree once and writes the view's document; internal to this file.
class MarkdownDocumentBuilder {
public:
    MarkdownDocumentBuilder(MathMarkdownView& view, const MarkdownStyleSheet& sheet, std::vector<MathSlot> mathSlots)
        : view_(view), doc_(view.document()), sheet_(sheet), mathSlots_(std::move(mathSlots)), cursor_(doc_) {
        // Blocks are added after what the document holds; an empty last block (a new document, or
        // the one Qt keeps after a table or code box) is taken for the first of them.
        cursor_.movePosition(QTextCursor::End);
        fresh_ = cursor_.block().length() <= 1;
        const QPalette palette = view.palette();
        textColor_ = palette.color(QPalette::Text);
        QColor tint = textColor_;
        tint.setAlphaF(0.08f);
        codeTint_ = sheet.codeBlockBackground.value_or(tint);
        linkColor_ = palette.color(QPalette::Link);
        MarkdownTextStyle theme;
        theme.family = view.font().family();
        theme.pixelSize = pixelSizeOf(view.font());
        theme.color = textColor_;
        base_ = theme.mergedWith(sheet.p.value_or(MarkdownTextStyle{}));
        paragraphSpacing_ = *base_.pixelSize * 0.6;
        formats_.push_back(charFormat(base_));
    }

    void build(cmark_node* root) {
        // Setting the font lays the whole document out again: a piece added to it leaves it be.
        if (const QFont font = fontOf(base_); doc_->defaultFont() != font)
            doc_->setDefaultFont(font);
        cmark_iter* iter = cmark_iter_new(root);
        cmark_event_type event;
        while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            cmark_node* node = cmark_iter_get_node(iter);
            if (event == CMARK_EVENT_ENTER)
                enter(node);
            else
                exit(node);
        }
        cmark_iter_free(iter);
    }

private:
    struct ListState {
        bool ordered = false;
        bool tight = true;
        int next = 1;
        qreal hanging = 0;
        QString delimiter;
    };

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

    QFont fontOf(const MarkdownTextStyle& style) const {
        QFont font = view_.font();
        if (style.family) {
            font.setFamilies({*style.family});
            if (*style.family == QLatin1String("monospace")) {
                font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
                font.setStyleHint(QFont::Monospace);
            }
        }
        if (style.pixelSize)
            font.setPixelSize(std::max(1, int(std::lround(*style.pixelSize))));
        if (style.weight)
            font.setWeight(QFont::Weight(*style.weight));
        if (style.italic)
            font.setItalic(*style.italic);
        return font;
    }

    QTextCharFormat charFormat(const MarkdownTextStyle& style) const {
        QTextCharFormat format;
        format.setFont(fontOf(style));
        format.setForeground(style.color.value_or(textColor_));
        if (style.background)
            format.setBackground(*style.background);
        return format;
    }

    // Applies the parts of a style sheet entry over the current format.
    QTextCharFormat over(const QTextCharFormat& current, const std::optional<MarkdownTextStyle>& style) const {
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

    QTextBlockFormat paragraphFormat() const {
        QTextBlockFormat format;
        format.setLeftMargin(leftMargin_);
        const bool tight = !lists_.empty() && lists_.back().tight;
        format.setBottomMargin(tight ? 2 : paragraphSpacing_);
        if (base_.lineHeight)
            format.setLineHeight(*base_.lineHeight * 100, QTextBlockFormat::ProportionalHeight);
        if (!quoteBars_.empty())
            format.setProperty(quoteBarProperty, quoteBars_.back());
        return format;
    }

    void newBlock(QTextBlockFormat format) {
        if (!pendingMarker_.isEmpty()) {
            format.setTextIndent(-pendingHanging_);
            format.setTabPositions({QTextOption::Tab(pendingHanging_, QTextOption::LeftTab)});
        }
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
            pendingMarker_.clear();
        }
    }

    void insertPlain(const QString& text) {
        if (text.isEmpty())
            return;
        QString piece = text;
        if (continuation_) {
            piece = piece.trimmed().isEmpty() ? QString() : QString(piece).remove(QRegularExpression(QStringLiteral("^\\s+")));
            if (piece.isEmpty())
                return;
            newBlock(*continuation_);
            continuation_.reset();
        }
        cursor_.insertText(piece, formats_.back());
    }

    void insertText(const QString& literal) {
        qsizetype cursor = 0;
        auto it = tokenPattern().globalMatch(literal);
        while (it.hasNext()) {
            const auto match = it.next();
            insertPlain(literal.mid(cursor, match.capturedStart() - cursor));
            cursor = match.capturedEnd();
            const auto index = match.captured(1).toLongLong();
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

    QColor colorOf(const QTextCharFormat& format) const {
        return format.foreground().style() == Qt::NoBrush ? textColor_ : format.foreground().color();
    }

    int addFormula(MathMarkdownView::Formula formula) {
        view_.formulas_.push_back(std::move(formula));
        return int(view_.formulas_.size()) - 1;
    }

    void insertInlineFormula(const MathElement& element) {
        const QTextCharFormat current = over(formats_.back(), sheet_.mathInline);
        MathMarkdownView::Formula formula;
        formula.span = contentSpanOf(element, false);
        const auto rendered = view_.renderers_.build(formula.span, current.font(), colorOf(current), view_.builtRatio_);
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
            formula.padTop = std::max(0.0, shift);
            formula.padBottom = std::max(0.0, -shift);
            object.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        }
        object.setProperty(formulaIndexProperty, addFormula(formula));
        cursor_.insertText(QString(QChar::ObjectReplacementCharacter), object);
    }

    void insertBlockFormula(const MathElement& element) {
        const QTextCharFormat paragraph = charFormat(base_);
        MathMarkdownView::Formula formula;
        formula.span = contentSpanOf(element, true);
        formula.block = true;
        const auto rendered = view_.renderers_.build(formula.span, paragraph.font(), colorOf(paragraph), view_.builtRatio_);
        const QTextBlockFormat resume = paragraphFormat();
        QTextBlockFormat format = resume;
        format.setTopMargin(displayFormulaGap);
        format.setBottomMargin(displayFormulaGap);
        format.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
        if (rendered)
            format.setAlignment(Qt::AlignHCenter);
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

    void pushFormat(const QTextCharFormat& format) { formats_.push_back(format); }
    void popFormat() {
        if (formats_.size() > 1)
            formats_.pop_back();
    }

    void enter(cmark_node* node) {
        const auto type = cmark_node_get_type(node);
        const QString typeName = QString::fromUtf8(cmark_node_get_type_string(node));
        switch (type) {
        case CMARK_NODE_PARAGRAPH:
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
        enterExtension(node, typeName);
    }

    void enterHeading(cmark_node* node) {
        const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
        static constexpr qreal scale[] = {1.6, 1.4, 1.2, 1.1, 1.0, 0.95};
        MarkdownTextStyle heading;
        heading.pixelSize = *base_.pixelSize * scale[level - 1];
        heading.weight = 700;
        pushFormat(over(over(formats_.back(), heading), sheet_.headings[size_t(level - 1)]));
        QTextBlockFormat format = paragraphFormat();
        format.setTopMargin(fresh_ ? 0 : paragraphSpacing_ * 0.6);
        format.setBottomMargin(paragraphSpacing_ * 0.6);
        format.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
        newBlock(format);
    }

    void enterBlockQuote() {
        quoteBars_.push_back(leftMargin_ + 3);
        leftMargin_ += quoteIndent;
        QTextCharFormat format = formats_.back();
        QColor muted = colorOf(format);
        muted.setAlphaF(0.7f);
        format.setForeground(muted);
        pushFormat(format);
    }

    // The markers hang in a column as wide as the list's widest one.
    void enterList(cmark_node* node) {
        ListState list;
        list.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        list.tight = cmark_node_get_list_tight(node) != 0;
        list.next = cmark_node_get_list_start(node);
        list.delimiter =
            cmark_node_get_list_delim(node) == CMARK_PAREN_DELIM ? QStringLiteral(")") : QStringLiteral(".");
        const QFontMetricsF metrics(formats_.back().font());
        int items = 0;
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) ++items;
        const QString widest =
            list.ordered ? QString::number(list.next + items - 1) + list.delimiter : QStringLiteral("\u2610");
        list.hanging =
            std::max(metrics.horizontalAdvance(widest) + metrics.averageCharWidth(), metrics.height() * 1.2);
        lists_.push_back(list);
    }

    void enterItem(cmark_node* node, const QString& typeName) {
        if (lists_.empty())
            return;
        ListState& list = lists_.back();
        if (typeName == QLatin1String("tasklist"))
            pendingMarker_ = cmark_gfm_extensions_get_tasklist_item_checked(node) ? QStringLiteral("\u2611")
                                                                                  : QStringLiteral("\u2610");
        else if (list.ordered)
            pendingMarker_ = QString::number(list.next++) + list.delimiter;
        else
            pendingMarker_ = lists_.size() % 3 == 1   ? QStringLiteral("\u2022")
                             : lists_.size() % 3 == 2 ? QStringLiteral("\u25E6")
                                                      : QStringLiteral("\u25AA");
        leftMargin_ += list.hanging;
        pendingHanging_ = list.hanging;
    }

    // The first definition opens the notes under a rule; each one is numbered like a list item.
    void enterFootnoteDefinition() {
        if (footnotes_++ == 0) {
            QTextBlockFormat rule = paragraphFormat();
            rule.setTopMargin(paragraphSpacing_);
            rule.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                             QTextLength(QTextLength::PercentageLength, 100));
            newBlock(rule);
        }
        QTextCharFormat small = formats_.back();
        QFont font = small.font();
        font.setPixelSize(std::max(1, int(std::lround(*base_.pixelSize * 0.85))));
        small.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
        pushFormat(small);
        const QFontMetricsF metrics(font);
        pendingMarker_ = QString::number(footnotes_) + QLatin1Char('.');
        pendingHanging_ =
            std::max(metrics.horizontalAdvance(QStringLiteral("99.")) + metrics.averageCharWidth(),
                     metrics.height() * 1.2);
        leftMargin_ += pendingHanging_;
        lists_.push_back({true, true, 1, pendingHanging_, QStringLiteral(".")});
    }

    void insertCode(cmark_node* node) {
        QTextCharFormat format = over(
            formats_.back(),
            sheet_.code.value_or(MarkdownTextStyle{QStringLiteral("monospace"), {}, {}, {}, {}, {}, {}}));
        if (!sheet_.code || !sheet_.code->background)
            format.setBackground(codeTint_);
        pushFormat(format);
        insertPlain(restoreSource(literalOf(node), mathSlots_));
        popFormat();
    }

    void insertInlineHtml(cmark_node* node) {
        const QString html = restoreSource(literalOf(node), mathSlots_);
        static const QRegularExpression lineBreak(QStringLiteral(R"(^<br\s*/?>$)"),
                                                  QRegularExpression::CaseInsensitiveOption);
        insertPlain(lineBreak.match(html.trimmed()).hasMatch() ? QString(QChar::LineSeparator) : html);
    }

    void enterLink(cmark_node* node) {
        const auto index = view_.links_.size();
        const char* url = cmark_node_get_url(node);
        const char* title = cmark_node_get_title(node);
        view_.links_.push_back({plainTextOf(node, mathSlots_),
                                restoreSource(url ? QString::fromUtf8(url) : QString(), mathSlots_),
                                title ? QString::fromUtf8(title) : QString()});
        QTextCharFormat format = formats_.back();
        format.setAnchor(true);
        format.setAnchorHref(QStringLiteral("idealoom-link:%1").arg(index));
        format.setForeground(linkColor_);
        format.setFontUnderline(true);
        if (!view_.links_.back().title.isEmpty())
            format.setToolTip(view_.links_.back().title);
        pushFormat(over(format, sheet_.a));
    }

    void insertFootnoteReference(cmark_node* node) {
        QTextCharFormat format = formats_.back();
        format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        format.setForeground(linkColor_);
        pushFormat(format);
        insertPlain(literalOf(node));
        popFormat();
    }

    // The GFM extensions' nodes have no type of their own in cmark: they are known by name.
    void enterExtension(cmark_node* node, const QString& typeName) {
        if (typeName == QLatin1String("table"))
            beginTable(node);
        else if (typeName == QLatin1String("table_header") || typeName == QLatin1String("table_row"))
            beginRow(typeName == QLatin1String("table_header"));
        else if (typeName == QLatin1String("table_cell"))
            beginCell();
        else if (typeName == QLatin1String("strikethrough")) {
            QTextCharFormat format = formats_.back();
            format.setFontStrikeOut(true);
            pushFormat(format);
        }
    }

    void exit(cmark_node* node) {
        const auto type = cmark_node_get_type(node);
        const QString typeName = QString::fromUtf8(cmark_node_get_type_string(node));
        switch (type) {
        case CMARK_NODE_PARAGRAPH:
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
        if (typeName == QLatin1String("table_header") || typeName == QLatin1String("strikethrough"))
            popFormat();
    }

    void codeBlock(QString literal) {
        if (literal.endsWith(QLatin1Char('\n')))
            literal.chop(1);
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
        QTextCharFormat format = over(formats_.back(), sheet_.code.value_or(MarkdownTextStyle{QStringLiteral("monospace"), {}, {}, {}, {}, {}, {}}));
        format.clearBackground();
        QTextBlockFormat block;
        block.setNonBreakableLines(false);
        cursor_.setBlockFormat(block);
        cursor_.setBlockCharFormat(format);
        // One block for the whole box, its lines broken inside it: a block per line costs the
        // document a layout of its own for every line of code.
        literal.replace(QLatin1Char('\n'), QChar::LineSeparator);
        cursor_.insertText(literal, format);
        cursor_ = code->lastCursorPosition();
        cursor_.movePosition(QTextCursor::NextBlock);
        fresh_ = true;
        continuation_.reset();
    }

    void beginTable(cmark_node* node) {
        int rows = 0;
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
            ++rows;
        const int columns = std::max<int>(1, cmark_gfm_extensions_get_table_columns(node));
        alignments_.assign(size_t(columns), 0);
        if (const uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(node))
            for (int i = 0; i < columns; ++i)
                alignments_[size_t(i)] = char(aligns[i]);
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
        tableRow_ = -1;
        fresh_ = false;
    }

    void beginRow(bool header) {
        ++tableRow_;
        tableColumn_ = -1;
        if (header) {
            QTextCharFormat format = formats_.back();
            format.setFontWeight(700);
            pushFormat(format);
        }
    }

    void beginCell() {
        if (!table_)
            return;
        ++tableColumn_;
        if (tableRow_ >= table_->rows() || tableColumn_ >= table_->columns())
            return;
        cursor_ = table_->cellAt(tableRow_, tableColumn_).firstCursorPosition();
        QTextBlockFormat block;
        const char align = alignments_[size_t(tableColumn_)];
        block.setAlignment(align == 'c' ? Qt::AlignHCenter : align == 'r' ? Qt::AlignRight : Qt::AlignLeft);
        cursor_.setBlockFormat(block);
        cursor_.setCharFormat(formats_.back());
    }

    void endTable() {
        if (!table_)
            return;
        cursor_ = table_->lastCursorPosition();
        cursor_.movePosition(QTextCursor::NextBlock);
        table_ = nullptr;
        fresh_ = true;
    }
};

MathMarkdownView::MathMarkdownView(QString data, std::optional<MarkdownTextStyle> style,
                                   std::optional<MarkdownStyleSheet> styleSheet, bool selectable,
                                   LinkTapHandler onTapLink, ContentRendererChain renderers, QWidget* parent)
    : QTextBrowser(parent),
      data_(std::move(data)),
      style_(std::move(style)),
      styleSheet_(std::move(styleSheet)),
      selectable_(selectable),
      onTapLink_(std::move(onTapLink)),
      renderers_(std::move(renderers)) {
    setObjectName(QStringLiteral("math_markdown_view"));
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setTextInteractionFlags(selectable_ ? Qt::TextBrowserInteraction
                                        : Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    document()->setDocumentMargin(0);
    // A view is never edited; an undo history would only keep every insertion of every build.
    document()->setUndoRedoEnabled(false);
    document()->documentLayout()->registerHandler(formulaObjectType, this);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.scheme() != QLatin1String("idealoom-link") || !onTapLink_)
            return;
        bool ok = false;
        const qsizetype index = url.path().toLongLong(&ok);
        if (ok && index >= 0 && index < qsizetype(links_.size()))
            onTapLink_(links_[size_t(index)].text, links_[size_t(index)].href, links_[size_t(index)].title);
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    rebuild();
}

void MathMarkdownView::setData(QString data) {
    data_ = std::move(data);
    pieceEnds_.clear();
    rebuild();
}

void MathMarkdownView::appendBlocks(const QString& markdown) {
    if (markdown.isEmpty())
        return;
    // A view built whole becomes the first piece of the growing text.
    if (pieceEnds_.empty() && !data_.isEmpty())
        pieceEnds_.push_back(data_.size());
    data_ += markdown;
    pieceEnds_.push_back(data_.size());
    heightForWidthCache_.clear();
    buildAtEnd(markdown, currentSheet());
    fitHeight();
    viewport()->update();
}

void MathMarkdownView::releaseDocument() {
    if (released_)
        return;
    // The height stays what the document gave (fitHeight leaves it be while released).
    released_ = true;
    formulas_.clear();
    links_.clear();
    codeFrames_.clear();
    heightForWidthCache_.clear();
    document()->clear();
    lastBlockMargin_ = 0;
}

void MathMarkdownView::restoreDocument() {
    if (!released_)
        return;
    released_ = false;
    rebuild();
}

MarkdownStyleSheet MathMarkdownView::currentSheet() const {
    return styleSheet_ ? *styleSheet_ : MarkdownStyleSheet::fromStyle(style_);
}

void MathMarkdownView::buildAtEnd(const QString& markdown, const MarkdownStyleSheet& sheet) {
    // One edit for the whole piece: the document is laid out once, for what was added, instead of
    // after every insertion of the builder.
    QTextCursor edit(document());
    edit.beginEditBlock();
    QTextCursor last(document());
    last.movePosition(QTextCursor::End);
    // The spacing that the last block lost when it was the end of the view comes back below it.
    if (lastBlockMargin_ != 0) {
        QTextBlockFormat format = last.blockFormat();
        format.setBottomMargin(lastBlockMargin_);
        last.setBlockFormat(format);
    }

    const QString text = clampOverIndentedListLines(normalizeMathMarkdownForRenderer(markdown));
    ProtectedMarkdown protectedText = protectMath(text);
    const QByteArray utf8 = protectedText.text.toUtf8();

    cmark_gfm_core_extensions_ensure_registered();
    CmarkDocument parsed;
    parsed.parser = cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parsed.parser, extension);
    cmark_parser_feed(parsed.parser, utf8.constData(), size_t(utf8.size()));
    parsed.root = cmark_parser_finish(parsed.parser);
    if (parsed.root) {
        MarkdownDocumentBuilder builder(*this, sheet, std::move(protectedText.mathSlots));
        builder.build(parsed.root);
    }

    // The last block needs no space below it: the view is as tall as its content.
    last = QTextCursor(document());
    last.movePosition(QTextCursor::End);
    QTextBlockFormat format = last.blockFormat();
    lastBlockMargin_ = format.bottomMargin();
    format.setBottomMargin(0);
    // The empty block Qt keeps after a table or code box that ends the view takes no line; a
    // piece added later builds its own format into it.
    if (last.block().length() <= 1 && document()->blockCount() > 1)
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
    last.setBlockFormat(format);
    edit.endEditBlock();
}

void MathMarkdownView::rebuild() {
    // A released document is built when it is restored, in the look of that moment.
    if (rebuilding_ || released_)
        return;
    rebuilding_ = true;
    formulas_.clear();
    heightForWidthCache_.clear();
    links_.clear();
    codeFrames_.clear();
    document()->clear();
    lastBlockMargin_ = 0;
    builtRatio_ = devicePixelRatioF();

    const MarkdownStyleSheet sheet = currentSheet();
    QColor tint = palette().color(QPalette::Text);
    tint.setAlphaF(0.08f);
    codeBlockBackground_ = sheet.codeBlockBackground.value_or(tint);
    codeBlockRadius_ = sheet.codeBlockRadius;

    // A text that grew by pieces is built again piece by piece, so it looks as it did.
    if (pieceEnds_.empty()) {
        buildAtEnd(data_, sheet);
    } else {
        qsizetype start = 0;
        for (const qsizetype end : pieceEnds_) {
            buildAtEnd(data_.mid(start, end - start), sheet);
            start = end;
        }
    }
    rebuilding_ = false;
    fitHeight();
    viewport()->update();
}

void MathMarkdownView::fitHeight() {
    if (rebuilding_ || released_)
        return;
    updateGeometry();
    const int height = int(std::ceil(document()->size().height())) + 2 * frameWidth();
    if (minimumHeight() != height)
        setMinimumHeight(height);
}

int MathMarkdownView::heightForWidth(int width) const {
    if (released_)
        return minimumHeight();
    if (auto it = heightForWidthCache_.constFind(width); it != heightForWidthCache_.constEnd())
        return *it;
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->documentLayout()->registerHandler(formulaObjectType, const_cast<MathMarkdownView*>(this));
    copy->setTextWidth(std::max(1, width - 2 * frameWidth()));
    const int height = int(std::ceil(copy->size().height())) + 2 * frameWidth();
    heightForWidthCache_.insert(width, height);
    return height;
}

QSize MathMarkdownView::sizeHint() const {
    const int width = std::max(200, int(std::ceil(document()->idealWidth())) + 2 * frameWidth());
    return {std::min(width, 600), heightForWidth(std::min(width, 600))};
}

QSize MathMarkdownView::minimumSizeHint() const { return {50, minimumHeight()}; }

QSizeF MathMarkdownView::intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) {
    const int index = format.property(formulaIndexProperty).toInt();
    if (index < 0 || index >= int(formulas_.size()))
        return {};
    const Formula& formula = formulas_[size_t(index)];
    if (!formula.block)
        return {formula.rendered.width, formula.rendered.height + formula.padTop + formula.padBottom};
    qreal available = doc->textWidth();
    if (available > 0) {
        const QTextBlock block = doc->findBlock(posInDocument);
        available -= 2 * doc->documentMargin() + block.blockFormat().leftMargin() + block.blockFormat().rightMargin();
        for (QTextFrame* frame = doc->frameAt(posInDocument); frame && frame != doc->rootFrame();
             frame = frame->parentFrame()) {
            const QTextFrameFormat ff = frame->frameFormat();
            available -= ff.leftMargin() + ff.rightMargin() + 2 * ff.padding() + 2 * ff.border();
        }
    }
    const qreal width = available > 0 ? std::min(formula.rendered.width, std::max(20.0, available)) : formula.rendered.width;
    const bool overflows = formula.rendered.width - width > overflowTolerance;
    return {width, formula.rendered.height + (overflows ? scrollBarRoom : 0)};
}

void MathMarkdownView::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) {
    const int index = format.property(formulaIndexProperty).toInt();
    if (index < 0 || index >= int(formulas_.size()))
        return;
    Formula& formula = formulas_[size_t(index)];
    if (!formula.block) {
        painter->drawImage(QPointF(rect.x(), rect.y() + formula.padTop), formula.rendered.image);
        return;
    }
    formula.visibleWidth = rect.width();
    qreal overflow = formula.rendered.width - rect.width();
    if (overflow <= overflowTolerance)
        overflow = 0;
    formula.scrollX = std::clamp(formula.scrollX, 0.0, overflow);
    painter->save();
    painter->setClipRect(rect);
    painter->drawImage(QPointF(rect.x() - formula.scrollX, rect.y()), formula.rendered.image);
    if (overflow > 0) {
        // A thin bar tells that the formula goes on sideways, and where the view is.
        QColor bar = palette().color(QPalette::Text);
        bar.setAlphaF(0.35f);
        const qreal length = rect.width() * rect.width() / formula.rendered.width;
        const qreal x = rect.x() + (rect.width() - length) * (formula.scrollX / overflow);
        painter->setPen(Qt::NoPen);
        painter->setBrush(bar);
        painter->drawRoundedRect(QRectF(x, rect.bottom() - scrollBarRoom + 2, length, 3), 1.5, 1.5);
    }
    painter->restore();
}

bool MathMarkdownView::scrollFormula(int index, qreal dx) {
    if (index < 0 || index >= int(formulas_.size()) || !formulas_[size_t(index)].block)
        return false;
    Formula& formula = formulas_[size_t(index)];
    qreal overflow = formula.rendered.width - formula.visibleWidth;
    if (overflow <= overflowTolerance)
        overflow = 0;
    const qreal scrolled = std::clamp(formula.scrollX + dx, 0.0, overflow);
    if (qFuzzyCompare(scrolled + 1, formula.scrollX + 1))
        return false;
    formula.scrollX = scrolled;
    viewport()->update();
    return true;
}

int MathMarkdownView::formulaAt(const QPoint& viewportPos) const {
    const QPointF docPos = viewportPos + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    auto* layout = document()->documentLayout();
    const int near = layout->hitTest(docPos, Qt::FuzzyHit);
    for (QTextBlock block = near >= 0 ? document()->findBlock(near) : document()->begin(); block.isValid();
         block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        if (rect.top() > docPos.y())
            break;
        if (!rect.contains(docPos))
            continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.objectType() == formulaObjectType)
                return format.property(formulaIndexProperty).toInt();
        }
    }
    return -1;
}

void MathMarkdownView::wheelEvent(QWheelEvent* event) {
    const int index = formulaAt(event->position().toPoint());
    if (index >= 0 && formulas_[size_t(index)].block) {
        const QPoint delta = event->angleDelta();
        const int sideways = delta.x() != 0 ? delta.x() : (event->modifiers() & Qt::ShiftModifier ? delta.y() : 0);
        if (sideways != 0 && scrollFormula(index, -sideways / 120.0 * 48)) {
            event->accept();
            return;
        }
    }
    // The view has no scrolling of its own; the page around it scrolls.
    event->ignore();
}

void MathMarkdownView::changeEvent(QEvent* event) {
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        rebuild();
}

void MathMarkdownView::showEvent(QShowEvent* event) {
    QTextBrowser::showEvent(event);
    if (!qFuzzyCompare(builtRatio_, devicePixelRatioF()))
        rebuild();
}

void MathMarkdownView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

void MathMarkdownView::paintEvent(QPaintEvent* event) {
    // Code boxes and quote bars lie under the text; QTextDocument has no rounded frames or side rules.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(codeBlockBackground_);
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    auto* layout = document()->documentLayout();
    for (QTextFrame* frame : codeFrames_)
        painter.drawRoundedRect(layout->frameBoundingRect(frame).translated(offset), codeBlockRadius_, codeBlockRadius_);
    QColor bar = palette().color(QPalette::Text);
    bar.setAlphaF(0.25f);
    painter.setBrush(bar);
    // Only the blocks in the part being painted: a long reply holds thousands.
    const QRectF exposed = QRectF(event->rect()).translated(-offset);
    const int first = layout->hitTest(exposed.topLeft(), Qt::FuzzyHit);
    for (QTextBlock block = first >= 0 ? document()->findBlock(first) : document()->begin(); block.isValid();
         block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        if (rect.top() > exposed.bottom())
            break;
        const QVariant x = block.blockFormat().property(quoteBarProperty);
        if (!x.isValid())
            continue;
        const QRectF shown = rect.translated(offset);
        painter.drawRect(QRectF(shown.left() + x.toReal(), shown.top(), 3, shown.height()));
    }
    painter.end();
    QTextBrowser::paintEvent(event);
}

QMimeData* MathMarkdownView::createMimeDataFromSelection() const {
    // Copied formulas carry their TeX source rather than the object placeholder.
    const QTextCursor selection = textCursor();
    QString text;
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        if (block.position() > start && !text.isEmpty())
            text += QLatin1Char('\n');
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(start, fragment.position());
            const int to = std::min(end, fragment.position() + fragment.length());
            if (from >= to)
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() == formulaObjectType) {
                const int index = format.property(formulaIndexProperty).toInt();
                if (index >= 0 && index < int(formulas_.size()))
                    text += formulas_[size_t(index)].span.src;
                continue;
            }
            text += fragment.text().mid(from - fragment.position(), to - from);
        }
    }
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    auto* mime = new QMimeData;
    mime->setText(text);
    return mime;
}

}  // namespace idealoom
