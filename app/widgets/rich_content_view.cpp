/*
 * Shows text that mixes HTML tags, inline Markdown and TeX, wrapped to the widget's width. The
 * normalized text is split into display formulas and text fragments; a fragment becomes styled
 * spans, then one string with format ranges, then a `QTextLayout`. Formulas go to the renderers,
 * and one that cannot be drawn shows its source instead. Size hints, `parts()` and painting all
 * read the same result from `laidOutFor`, which caches it by width. Whatever else changes the look
 * has to go through `invalidate` first.
 */
#include "widgets/rich_content_view.h"

#include "core/util/rich_html.h"
#include "core/util/stored_html.h"
#include "widgets/math_normalization.h"

#include "core/util/math_span_patterns.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>

#include <cmark-gfm.h>

namespace idealoom {

namespace {

// Runs from a "<" to the next ">", across line ends too, with at least one character between them.
const QRegularExpression& htmlTag() {
    static const QRegularExpression pattern(QStringLiteral("<[^>]+>"));
    return pattern;
}

const QColor markColor(0xFF, 0xF1, 0x76);
// Marked text on the light highlight stays readable when the theme's text is light.
const QColor markedTextOnLight(0x1F, 0x1F, 0x1F);

// What the tags read so far have switched on. These are flags and not counters, so the first
// closing tag ends a style even when it was opened twice.
struct StyleFlags {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool mark = false;

    RichTextStyle apply(const RichTextStyle& base) const {
        RichTextStyle style = base;
        if (bold)
            style.font.setWeight(QFont::Bold);
        if (italic)
            style.font.setItalic(true);
        // With neither flag set, the base font keeps its own underline and strike-out.
        if (underline || strike) {
            style.font.setUnderline(underline);
            style.font.setStrikeOut(strike);
        }
        if (mark) {
            style.background = markColor;
            // White text has lightness 1 and is replaced on the highlight; black has 0 and stays.
            if (style.color.lightnessF() > 0.5)
                style.color = markedTextOnLight;
        }
        return style;
    }
};

// --- Inline Markdown of one text run -------------------------------------------------------

// cmark reads whole documents; these marks keep it from seeing block syntax at line starts and
// from trimming the run's outer spaces. They count as white space for emphasis, like the edges of
// a line, and are removed again from every text.
constexpr char16_t lineMark = u'\u2008';
// A formula passes through cmark as its index between these two. They have no meaning in Markdown,
// so cmark hands them back as plain text.
constexpr char16_t formulaOpen = u'\uE000';
constexpr char16_t formulaClose = u'\uE001';

// `isPunct` leaves out the characters that Unicode files under symbols, so those of ASCII are
// listed by hand. Together they are the characters a Markdown backslash can escape.
bool isAsciiPunctuation(QChar c) {
    return c.unicode() < 128 && (c.isPunct() || QStringView(u"$+<=>^`|~").contains(c));
}

// Finds inline TeX as the Markdown parser would meet it: left to right, code spans keep their
// content, a backslash escape is consumed whole, and a formula wins over anything else that
// starts at the same place.
QString protectFormulas(const QString& text, std::vector<ContentSpan>& formulas) {
    static const QRegularExpression inlineMath(QString(inlineMathPatternText), QRegularExpression::MultilineOption);
    QString result;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c == u'`') {
            qsizetype run = 0;
            while (i + run < n && text[i + run] == u'`')
                ++run;
            const QString fence(run, u'`');
            // The span ends at a run of the same length. In "`a``b`" the double backtick at 2 is
            // longer than the opening one, so the search goes on from 4 and finds the end at 5.
            // With no such run, the opening backticks are copied as text and scanning resumes
            // right after them.
            qsizetype close = text.indexOf(fence, i + run);
            while (close >= 0 && close + run < n && text[close + run] == u'`') {
                qsizetype longer = close;
                while (longer < n && text[longer] == u'`')
                    ++longer;
                close = text.indexOf(fence, longer);
            }
            const qsizetype end = close >= 0 ? close + run : i + run;
            result += QStringView(text).mid(i, end - i);
            i = end;
            continue;
        }
        // Matching at an offset into the whole text, instead of on a cut-off rest, lets the
        // pattern still see what stands before `i`.
        const auto match = inlineMath.match(text, i, QRegularExpression::NormalMatch,
                                            QRegularExpression::AnchorAtOffsetMatchOption);
        if (match.hasMatch()) {
            int group = 1;
            // The alternatives of the pattern capture in groups 1 to 4, and the one that took part
            // has a start. Groups 1 and 2 count as display math, 3 and 4 as inline.
            while (group <= 4 && match.capturedStart(group) < 0)
                ++group;
            const QString tex = group <= 4 ? match.captured(group).trimmed() : QString();
            // Delimiters with nothing but white space between them are no formula; their
            // characters go on as ordinary text.
            if (!tex.isEmpty()) {
                const bool display = group <= 2;
                formulas.push_back(
                    {display ? ContentSpanKind::displayMath : ContentSpanKind::inlineMath, tex, match.captured(0)});
                // The formula is already in the list here, so its index is the size less one.
                result += QChar(formulaOpen) + QString::number(formulas.size() - 1) + QChar(formulaClose);
                i = match.capturedEnd();
                continue;
            }
        }
        // Taking both characters keeps the escaped one from opening a code span or a formula on
        // the next turn. A backslash before a letter is copied alone.
        if (c == u'\\' && i + 1 < n && isAsciiPunctuation(text[i + 1])) {
            result += QStringView(text).mid(i, 2);
            i += 2;
            continue;
        }
        result += c;
        ++i;
    }
    return result;
}

// Flattens the cmark tree into spans. A nested node gets its own copy of the style, so bold inside
// italic carries both, and the style falls back by itself when the node ends.
class InlineMarkdownWalker {
public:
    explicit InlineMarkdownWalker(std::vector<ContentSpan> formulas) : formulas_(std::move(formulas)) {}

    void walk(cmark_node* parent, const RichTextStyle& style, std::vector<RichSpan>& out) const {
        for (cmark_node* node = cmark_node_first_child(parent); node; node = cmark_node_next(node))
            walkNode(node, style, out);
    }

private:
    // Containers have no literal and give null, which becomes an empty string.
    static QString literalOf(cmark_node* node) {
        const char* literal = cmark_node_get_literal(node);
        return literal ? QString::fromUtf8(literal) : QString();
    }

    static QString textContent(cmark_node* node) {
        QString text = literalOf(node);
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
            text += textContent(child);
        return text;
    }

    // Formula placeholders put back as their source, for code that should show them as typed.
    QString restored(QString text) const {
        // A code span that runs over a line end has the line marks in its text.
        text.remove(QChar(lineMark));
        for (qsizetype open = text.indexOf(QChar(formulaOpen)); open >= 0; open = text.indexOf(QChar(formulaOpen), open)) {
            const qsizetype close = text.indexOf(QChar(formulaClose), open);
            const auto index = close < 0 ? -1 : text.mid(open + 1, close - open - 1).toLongLong();
            // A placeholder that names no formula stays as it is, and the search moves one
            // character on so that the loop ends.
            if (index < 0 || index >= qsizetype(formulas_.size())) {
                ++open;
                continue;
            }
            const QString& src = formulas_[size_t(index)].src;
            text.replace(open, close - open + 1, src);
            // Continues behind the inserted source, so that the source itself is not searched for
            // placeholders.
            open += src.size();
        }
        return text;
    }

    // Splits the text at its placeholders: "a", placeholder 0 and "b" give three spans, the middle
    // one carrying formula 0. That span's text is the formula's source, which is what `plainText`
    // and copies of the text then contain.
    void addText(QString text, const RichTextStyle& style, std::vector<RichSpan>& out) const {
        text.remove(QChar(lineMark));
        qsizetype cursor = 0;
        while (cursor < text.size()) {
            const qsizetype open = text.indexOf(QChar(formulaOpen), cursor);
            const qsizetype close = open < 0 ? -1 : text.indexOf(QChar(formulaClose), open);
            // No complete placeholder is left, so the rest is plain text.
            if (close < 0) {
                out.push_back({text.mid(cursor), style, std::nullopt});
                return;
            }
            if (open > cursor)
                out.push_back({text.mid(cursor, open - cursor), style, std::nullopt});
            const auto index = text.mid(open + 1, close - open - 1).toLongLong();
            if (index >= 0 && index < qsizetype(formulas_.size()))
                out.push_back({formulas_[size_t(index)].src, style, formulas_[size_t(index)]});
            cursor = close + 1;
        }
    }

    void walkNode(cmark_node* node, const RichTextStyle& style, std::vector<RichSpan>& out) const {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        // `buildRichContentSpan` took the tags out before the text came here, so what cmark still
        // reads as inline HTML is text to show.
        case CMARK_NODE_HTML_INLINE:
            addText(literalOf(node), style, out);
            return;
        // Line ends are kept as line ends, not joined with a space. The line mark stands between a
        // trailing backslash or spaces and the newline, so cmark reports a soft break there and
        // not a hard one.
        case CMARK_NODE_SOFTBREAK:
            out.push_back({QStringLiteral("\n"), style, std::nullopt});
            return;
        case CMARK_NODE_STRONG: {
            RichTextStyle strong = style;
            strong.font.setWeight(QFont::Bold);
            walk(node, strong, out);
            return;
        }
        case CMARK_NODE_EMPH: {
            RichTextStyle emphasis = style;
            emphasis.font.setItalic(true);
            walk(node, emphasis, out);
            return;
        }
        case CMARK_NODE_CODE: {
            RichTextStyle code = style;
            code.font.setFamilies({QStringLiteral("monospace")});
            code.font.setStyleHint(QFont::Monospace);
            out.push_back({restored(textContent(node)), code, std::nullopt});
            return;
        }
        // An image adds nothing, not even its alternative text, since its children are not walked.
        case CMARK_NODE_IMAGE:
        case CMARK_NODE_LINEBREAK:
            return;
        // The document, paragraphs and links have no look of their own here; a link shows its
        // label.
        default:
            if (qstrcmp(cmark_node_get_type_string(node), "strikethrough") == 0) {
                RichTextStyle struck = style;
                struck.font.setStrikeOut(true);
                walk(node, struck, out);
                return;
            }
            walk(node, style, out);
        }
    }

    std::vector<ContentSpan> formulas_;
};

void inlineMarkdownSpans(const QString& text, const RichTextStyle& style, std::vector<RichSpan>& out) {
    std::vector<ContentSpan> formulas;
    const QString protectedText = protectFormulas(text, formulas);
    QString marked;
    for (const QString& line : protectedText.split(u'\n')) {
        // The test finds the first line reliably: even an empty one has put two marks into
        // `marked`. Those marks also keep an empty line from ending the paragraph, so "a", an
        // empty line and "b" come back with two line ends between them.
        if (!marked.isEmpty())
            marked += u'\n';
        marked += QChar(lineMark) + line + QChar(lineMark);
    }
    const QByteArray utf8 = marked.toUtf8();
    cmark_node* document = cmark_parse_document(utf8.constData(), size_t(utf8.size()), CMARK_OPT_DEFAULT);
    InlineMarkdownWalker(std::move(formulas)).walk(document, style, out);
    // The tree belongs to the caller. The spans hold copies of its text, so it can go once the
    // walk is done.
    cmark_node_free(document);
}

// Blocks end a line when they close, and opening one adds nothing: "<p>a</p><p>b</p>" gives "a", a
// line end, "b" and a line end. The line end takes the base style, without the flags. A tag not
// named here disappears while its content stays.
void applyTag(const QString& name, bool closing, StyleFlags& flags, const RichTextStyle& base,
              std::vector<RichSpan>& out) {
    if (name == u"b" || name == u"strong")
        flags.bold = !closing;
    else if (name == u"i" || name == u"em")
        flags.italic = !closing;
    else if (name == u"u")
        flags.underline = !closing;
    else if (name == u"s" || name == u"strike" || name == u"del")
        flags.strike = !closing;
    else if (name == u"mark")
        flags.mark = !closing;
    else if (name == u"br" || (closing && (name == u"p" || name == u"div" || name == u"li")))
        out.push_back({QStringLiteral("\n"), base, std::nullopt});
}

// Names are read as every reader of stored HTML reads them; "<p/>" is an empty paragraph.
void applyTag(QStringView match, StyleFlags& flags, const RichTextStyle& base, std::vector<RichSpan>& out) {
    const StoredHtmlTag tag = readStoredHtmlTag(match);
    if (tag.name.isEmpty())
        return;
    applyTag(tag.name, tag.closing, flags, base, out);
    // A self-closing tag opens and closes at once, so "<b/>" leaves no bold behind. "br" is left
    // out because it already added its line end, and a second call would add another.
    if (tag.selfClosing && tag.name != u"br")
        applyTag(tag.name, true, flags, base, out);
}

// --- Parts of the view ----------------------------------------------------------------------

struct ViewPart {
    bool display = false;
    QString fragmentHtml;  // a text fragment
    ContentSpan formula;   // a display part
};

// Cuts the text at \[...\] and $$...$$: "a$$x$$b" gives the text "a", the formula "x" and the text
// "b". A formula that is blank once its tags are gone is left out. There is always at least one
// part, even for an empty text.
std::vector<ViewPart> splitParts(const QString& normalized) {
    static const QRegularExpression blockMath(QStringLiteral(R"(\\\[(.*?)\\\]|\$\$(.*?)\$\$)"),
                                              QRegularExpression::DotMatchesEverythingOption);
    std::vector<ViewPart> parts;
    qsizetype cursor = 0;
    auto matches = blockMath.globalMatch(normalized);
    while (matches.hasNext()) {
        const auto match = matches.next();
        if (match.capturedStart() > cursor)
            parts.push_back({false, normalized.mid(cursor, match.capturedStart() - cursor), {}});
        QString tex = match.capturedStart(1) >= 0 ? match.captured(1)
                      : match.capturedStart(2) >= 0 ? match.captured(2)
                                                    : QString();
        // Tags go first, while the text is still escaped. After `unescape`, a less-than sign in
        // the TeX could be taken for the start of a tag.
        tex.remove(htmlTag());
        tex = unescape(tex);
        if (!tex.trimmed().isEmpty())
            parts.push_back({true, {}, {ContentSpanKind::displayMath, tex, QStringLiteral("$$") + tex + QStringLiteral("$$")}});
        cursor = match.capturedEnd();
    }
    if (cursor < normalized.size())
        parts.push_back({false, normalized.mid(cursor), {}});
    if (parts.empty())
        parts.push_back({false, normalized, {}});
    return parts;
}

// --- Layout of one text fragment --------------------------------------------------------------

constexpr qreal displayMargin = 6;
const QString ellipsis = QStringLiteral("\u2026");

// Writes the whole font into the format, so a run's look does not depend on the font of the layout
// around it.
QTextCharFormat charFormat(const RichTextStyle& style) {
    QTextCharFormat format;
    format.setFont(style.font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(style.color);
    if (style.background.isValid())
        format.setBackground(style.background);
    return format;
}

struct InlineImage {
    int position = 0;
    RenderedSpan image;
    qreal middleAboveBaseline = 0;
};

// A fragment as one string with format ranges; a drawn formula is one no-break space widened by
// letter spacing to the image's width, the image painted over it.
struct FragmentText {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    std::vector<InlineImage> images;

    // Ranges come out in order, without gaps or overlaps: "ab" and then "c" give start 0 length 2
    // and start 2 length 1. The range has to be recorded before the text grows, since it starts at
    // the old end.
    void append(const QString& piece, const QTextCharFormat& format) {
        if (piece.isEmpty())
            return;
        formats.append({int(text.size()), int(piece.size()), format});
        text += piece;
    }

    // The ranges are in ascending order, so the first one at or past `end` stops the loop. One
    // that crosses `end` is shortened: start 2 length 5, cut at 4, keeps length 2.
    FragmentText truncated(int end) const {
        FragmentText result;
        result.text = text.left(end);
        for (const auto& range : formats) {
            if (range.start >= end)
                break;
            result.formats.append({range.start, std::min(range.length, end - range.start), range.format});
        }
        for (const auto& image : images) {
            if (image.position < end)
                result.images.push_back(image);
        }
        return result;
    }

    // A position outside all ranges gives an empty format; `layOutFragment` then measures with the
    // base font.
    QTextCharFormat formatAt(int position) const {
        for (const auto& range : formats) {
            if (position >= range.start && position < range.start + range.length)
                return range.format;
        }
        return {};
    }
};

FragmentText fragmentText(const RichTextSpan& span, const ContentRendererChain& renderers, qreal devicePixelRatio) {
    FragmentText fragment;
    for (const RichSpan& child : span.children) {
        const QTextCharFormat format = charFormat(child.style);
        if (child.formula) {
            if (auto image = renderers.build(*child.formula, child.style.font, child.style.color, devicePixelRatio)) {
                const QFontMetricsF metrics(child.style.font);
                QTextCharFormat placeholder = format;
                placeholder.setFontLetterSpacingType(QFont::AbsoluteSpacing);
                // Letter spacing is added to the character's own advance: an image 30 wide over a
                // space of 4 needs 26 more.
                placeholder.setFontLetterSpacing(image->width - metrics.horizontalAdvance(QChar::Nbsp));
                fragment.images.push_back({int(fragment.text.size()), *image, metrics.xHeight() / 2});
                fragment.append(QString(QChar::Nbsp), placeholder);
                continue;
            }
            fragment.append(child.formula->src, format);
            continue;
        }
        QString text = child.text;
        // `QTextLayout` breaks lines at the line separator, not at a newline character.
        text.replace(u'\n', QChar::LineSeparator);
        fragment.append(text, format);
    }
    return fragment;
}

// `top` is where the line's space begins; `extraAscent` is how far below it the text line was set,
// including half the leading.
struct LineBox {
    qreal top = 0;
    qreal extraAscent = 0;
};

// The lines are in `layout`, but the formulas' images are not: they stay in `content` and are
// painted separately by position, so the two must come from the same text.
struct FragmentLayout {
    FragmentText content;
    std::unique_ptr<QTextLayout> layout;
    std::vector<LineBox> lines;
    qreal height = 0;
    qreal naturalWidth = 0;
};

// Lays out lines until maxLines; true when text was left over.
bool layOut(FragmentLayout& result, const RichTextStyle& base, qreal width, std::optional<int> maxLines) {
    // A fresh layout and cleared lines let `layOutFragment` call this a second time with shortened
    // text.
    result.layout = std::make_unique<QTextLayout>(result.content.text, base.font);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    result.layout->setTextOption(option);
    result.layout->setFormats(result.content.formats);
    result.layout->setCacheEnabled(true);
    result.lines.clear();
    result.naturalWidth = 0;
    qreal y = 0;
    result.layout->beginLayout();
    for (;;) {
        // Tested before `createLine`, so that the layout holds no more lines than `result.lines`.
        if (maxLines && int(result.lines.size()) >= *maxLines)
            break;
        QTextLine line = result.layout->createLine();
        if (!line.isValid())
            break;
        // The line has no text, height or ascent until its width is set, so the measuring below
        // must follow this.
        line.setLineWidth(width);
        // Formulas taller than the text widen the line, their middle on the middle of the x.
        qreal extraAscent = 0;
        qreal extraDescent = 0;
        for (const InlineImage& image : result.content.images) {
            if (image.position < line.textStart() || image.position >= line.textStart() + line.textLength())
                continue;
            // Distances of the image's edges from the baseline. An image 40 high with its middle
            // at 4 reaches 24 above and 16 below. In a line with ascent 15 and descent 5 that asks
            // for 9 more above and 11 more below. An image that fits within the line changes
            // nothing.
            const qreal top = image.middleAboveBaseline + image.image.height / 2;
            const qreal bottom = image.image.height / 2 - image.middleAboveBaseline;
            extraAscent = std::max(extraAscent, top - line.ascent());
            extraDescent = std::max(extraDescent, bottom - line.descent());
        }
        const qreal leading =
            base.lineHeight ? std::max<qreal>(0, (*base.lineHeight - 1) * line.height()) : 0;
        line.setPosition(QPointF(0, y + extraAscent + leading / 2));
        result.lines.push_back({y, extraAscent + leading / 2});
        y += extraAscent + line.height() + leading + extraDescent;
        result.naturalWidth = std::max(result.naturalWidth, line.naturalTextWidth());
    }
    result.layout->endLayout();
    result.height = y;
    if (result.lines.empty())
        return false;
    const QTextLine last = result.layout->lineAt(int(result.lines.size()) - 1);
    // The last line's end against the text's end: a line from 30 with length 12 in a text of 50
    // leaves 8 characters over.
    return last.textStart() + last.textLength() < result.content.text.size();
}

// Shortening needs a first layout to learn where the last allowed line starts and ends, then a
// second one for the changed text. If everything fits, or the overflow is just clipped, the first
// one stands.
FragmentLayout layOutFragment(FragmentText content, const RichTextStyle& base, qreal width, std::optional<int> maxLines,
                              TextOverflow overflow) {
    FragmentLayout result;
    result.content = std::move(content);
    const bool cut = layOut(result, base, width, maxLines);
    if (!cut || overflow != TextOverflow::ellipsis)
        return result;

    // Cut the last line where the ellipsis still fits, and lay out again.
    const QTextLine last = result.layout->lineAt(int(result.lines.size()) - 1);
    const int lineStart = last.textStart();
    // The ellipsis takes the look of the last character shown.
    QTextCharFormat ellipsisFormat = result.content.formatAt(lineStart + last.textLength() - 1);
    // A formula's stand-in character is widened; the ellipsis must not be.
    ellipsisFormat.clearProperty(QTextFormat::FontLetterSpacing);
    ellipsisFormat.clearProperty(QTextFormat::FontLetterSpacingType);
    const qreal ellipsisWidth =
        QFontMetricsF(ellipsisFormat.hasProperty(QTextFormat::FontFamilies) ? ellipsisFormat.font() : base.font)
            .horizontalAdvance(ellipsis);
    int end = lineStart + last.textLength();
    // Steps back until text and ellipsis fit: with a width of 100 and an ellipsis of 12, the text
    // may reach 88. In a very narrow view this can end at the line's start, leaving the ellipsis
    // alone on the line.
    while (end > lineStart && last.cursorToX(end) + ellipsisWidth > width)
        --end;
    // White space before the ellipsis goes, and so does a line separator, which would push the
    // ellipsis onto a line of its own.
    while (end > lineStart && (result.content.text[end - 1].isSpace() || result.content.text[end - 1] == QChar::LineSeparator))
        --end;
    FragmentText shortened = result.content.truncated(end);
    shortened.append(ellipsis, ellipsisFormat);
    result.content = std::move(shortened);
    layOut(result, base, width, maxLines);
    return result;
}

}  // namespace

QString RichTextSpan::plainText() const {
    QString text;
    for (const RichSpan& child : children)
        text += child.text;
    return text;
}

RichTextSpan buildRichContentSpan(const QString& html, const RichTextStyle& base) {
    RichTextSpan result{base, {}};
    StyleFlags flags;
    // Each stretch between two tags is parsed as Markdown by itself, so markers do not pair across
    // a tag: the asterisks in "*a<b>b</b>c*" stay as text.
    const auto addStretch = [&](QStringView stretch) {
        if (stretch.isEmpty())
            return;
        const QString text = unescape(stretch.toString());
        if (!text.isEmpty())
            inlineMarkdownSpans(text, flags.apply(base), result.children);
    };
    qsizetype cursor = 0;
    auto matches = htmlTag().globalMatch(html);
    while (matches.hasNext()) {
        const auto match = matches.next();
        // The text before a tag must be added before the tag is applied, since it still has the
        // old flags.
        addStretch(QStringView(html).mid(cursor, match.capturedStart() - cursor));
        applyTag(match.capturedView(), flags, base, result.children);
        cursor = match.capturedEnd();
    }
    addStretch(QStringView(html).mid(cursor));
    // Blocks end with a line end, which after the last one would show as an empty line. Trailing
    // spans of white space are dropped until a formula or visible text is met.
    while (!result.children.empty() && !result.children.back().formula &&
           result.children.back().text.trimmed().isEmpty())
        result.children.pop_back();
    return result;
}

// --- The view -----------------------------------------------------------------------------------

struct RichContentView::Laidout {
    // `top` counts from the top of the view. For a display formula `height` includes the margin
    // above and below.
    struct Part {
        bool display = false;
        qreal top = 0;
        qreal height = 0;
        FragmentLayout text;                // a text fragment, or the source of a display formula
        std::optional<RenderedSpan> image;  // a drawn display formula
    };
    int width = -1;
    qreal height = 0;
    qreal naturalWidth = 0;
    std::vector<Part> parts;
};

RichContentView::RichContentView(const QString& text, QWidget* parent) : RichContentView(text, Options(), parent) {}

RichContentView::RichContentView(const QString& text, Options options, QWidget* parent)
    : QWidget(parent), text_(text), options_(std::move(options)) {
    setObjectName(QStringLiteral("richContentView"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag, layouts would not ask `heightForWidth`.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Defined here because the cache owns `Laidout` objects, whose type is complete in this place.
RichContentView::~RichContentView() = default;

void RichContentView::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    invalidate();
}

// The cache is keyed by width alone, while text, font and colours are worked into its entries. A
// change to one of them must therefore empty it. The size hints may change as well, so the parent
// layout is told besides the repaint.
void RichContentView::invalidate() {
    cache_.clear();
    updateGeometry();
    update();
}

// A style given in the options wins over the widget's font and palette. The invalid colour means
// no background.
RichTextStyle RichContentView::baseStyle() const {
    if (options_.style)
        return *options_.style;
    return {font(), palette().color(QPalette::WindowText), QColor()};
}

// The reference points into the cache: it holds until `invalidate` or until later calls for new
// widths push the entry out. The entries are held by pointer, so they do not move when the cache
// grows.
const RichContentView::Laidout& RichContentView::laidOutFor(int width) const {
    const auto cached = std::find_if(cache_.begin(), cache_.end(), [width](const auto& entry) { return entry->width == width; });
    if (cached != cache_.end())
        return **cached;
    auto laidOut = std::make_unique<Laidout>();
    laidOut->width = width;
    const RichTextStyle base = baseStyle();
    const qreal ratio = devicePixelRatioF();
    // A view without width is laid out as if one pixel wide.
    const qreal lineWidth = std::max(1, width);
    qreal y = 0;
    for (const ViewPart& source : splitParts(normalizeMathMarkdownForRenderer(text_))) {
        Laidout::Part part;
        part.display = source.display;
        part.top = y;
        if (source.display) {
            part.image = options_.renderers.build(source.formula, base.font, base.color, ratio);
            if (part.image) {
                part.height = part.image->height + 2 * displayMargin;
                laidOut->naturalWidth = std::max(laidOut->naturalWidth, part.image->width);
            } else {
                FragmentText sourceText;
                sourceText.append(QString(source.formula.src).replace(u'\n', QChar::LineSeparator), charFormat(base));
                // The source of a formula that could not be drawn is shown whole; the line limit
                // of the options does not apply to it.
                part.text = layOutFragment(std::move(sourceText), base, lineWidth, std::nullopt, TextOverflow::clip);
                part.height = part.text.height + 2 * displayMargin;
                laidOut->naturalWidth = std::max(laidOut->naturalWidth, part.text.naturalWidth);
            }
        } else {
            RichTextSpan span = buildRichContentSpan(source.fragmentHtml, base);
            // The line end that closes a display formula's own paragraph would show as an empty
            // line below the formula, which already stands on a line of its own.
            const bool afterDisplay = !laidOut->parts.empty() && laidOut->parts.back().display;
            // In "<p>$$x$$</p><p>b</p>" the fragment after the formula begins with the line end of
            // the first "</p>". Just that one is removed, so further empty lines stay.
            if (afterDisplay && !span.children.empty() && !span.children.front().formula &&
                span.children.front().text == u"\n")
                span.children.erase(span.children.begin());
            // The line limit counts for each text fragment by itself, not for the whole view.
            part.text = layOutFragment(fragmentText(span, options_.renderers, ratio), base, lineWidth, options_.maxLines,
                                       options_.overflow);
            part.height = part.text.height;
            laidOut->naturalWidth = std::max(laidOut->naturalWidth, part.text.naturalWidth);
        }
        y += part.height;
        laidOut->parts.push_back(std::move(part));
    }
    laidOut->height = y;
    constexpr size_t keptWidths = 3;
    // The entry added first goes, however recently it was used. Keeping a few widths lets size
    // hints and painting, which ask for different ones, avoid laying out again each time.
    if (cache_.size() == keptWidths)
        cache_.erase(cache_.begin());
    cache_.push_back(std::move(laidOut));
    return *cache_.back();
}

std::vector<RichContentPart> RichContentView::parts() const {
    std::vector<RichContentPart> result;
    const Laidout& laidOut = laidOutFor(width());
    for (const auto& part : laidOut.parts) {
        RichContentPart info;
        info.kind = part.display ? RichContentPart::Kind::displayMath : RichContentPart::Kind::text;
        info.rect = QRectF(0, part.top, width(), part.height);
        info.drawnAsFormula = part.image.has_value();
        if (!part.image) {
            info.shownText = part.text.content.text;
            info.shownText.replace(QChar::LineSeparator, u'\n');
            for (const InlineImage& image : part.text.content.images)
                info.shownText[image.position] = QChar::ObjectReplacementCharacter;
            info.lineCount = int(part.text.lines.size());
        }
        result.push_back(std::move(info));
    }
    return result;
}

// Rounded up, so that a fraction of a pixel does not cut the last line.
int RichContentView::heightForWidth(int width) const { return int(std::ceil(laidOutFor(width).height)); }

// Lays out at 640 to find the widest line, then asks for the height at that width: a widest line
// of 120.3 gives a hint 121 wide. Longer text wraps at 640, though a wider drawn formula can push
// the hint beyond it.
QSize RichContentView::sizeHint() const {
    constexpr int widestHint = 640;
    const qreal natural = laidOutFor(widestHint).naturalWidth;
    const int hintWidth = std::max(1, int(std::ceil(natural)));
    return {hintWidth, heightForWidth(hintWidth)};
}

// The width may shrink to nothing, since the text wraps; the height is what the present width
// needs.
QSize RichContentView::minimumSizeHint() const { return {0, heightForWidth(std::max(1, width()))}; }

void RichContentView::paintEvent(QPaintEvent*) {
    const Laidout& laidOut = laidOutFor(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const RichTextStyle base = baseStyle();
    painter.setPen(base.color);
    for (const auto& part : laidOut.parts) {
        const qreal top = part.top + (part.display ? displayMargin : 0);
        // A drawn formula has no text layout, so this branch must leave before `layout` is used
        // below.
        if (part.image) {
            painter.save();
            // Display formulas do not wrap; one wider than the view is cut at its edge.
            painter.setClipRect(QRectF(0, top, width(), part.image->height));
            painter.drawImage(QPointF(0, top), part.image->image);
            painter.restore();
            continue;
        }
        part.text.layout->draw(&painter, QPointF(0, top));
        for (const InlineImage& image : part.text.content.images) {
            const QTextLine line = part.text.layout->lineForTextPosition(image.position);
            // A formula beyond the line limit has no line of its own and is not painted.
            if (!line.isValid() || line.lineNumber() >= int(part.text.lines.size()))
                continue;
            const qreal baseline = top + line.y() + line.ascent();
            const qreal x = line.cursorToX(image.position);
            // Puts the image's middle on the level reserved in `layOut`: 40 high with the middle
            // at 4, it starts 24 above the baseline.
            painter.drawImage(QPointF(x, baseline - image.middleAboveBaseline - image.image.height / 2), image.image.image);
        }
    }
}

// The cache can stay, because the new width is looked up or laid out as an entry of its own.
void RichContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

void RichContentView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        // Font and colours from the widget are part of the cached layouts and images, so these
        // changes need a new layout and not just a repaint.
        invalidate();
        break;
    default:
        break;
    }
}

}  // namespace idealoom
