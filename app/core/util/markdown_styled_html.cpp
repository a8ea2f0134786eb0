/*
 * Converts Markdown to a small HTML made of paragraphs, bold, italic, strike and line breaks.
 * Formulas are first swapped for numbered placeholders, then cmark parses the text into a tree, a
 * writer walks that tree, and the formulas go back into the finished HTML. Text from the source is
 * escaped on both ways into the result: by the writer for the tree's literals, and at the end for
 * the formulas.
 */
#include "core/util/markdown_styled_html.h"

#include "core/util/math_span_patterns.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

namespace idealoom {

namespace {

// Letters and digits alone, so Markdown finds no markup in it. The closing word keeps one index
// from matching inside another: ILOMATH1ENDILO does not occur in ILOMATH10ENDILO.
QString placeholder(qsizetype index) {
    return QStringLiteral("ILOMATH") + QString::number(index) + QStringLiteral("ENDILO");
}

QString escapeHtml(const QString& text) {
    QString result = text;
    // The ampersand goes first: after the others, the "&lt;" made from "<" would become
    // "&amp;lt;".
    result.replace(u'&', QStringLiteral("&amp;"));
    result.replace(u'<', QStringLiteral("&lt;"));
    result.replace(u'>', QStringLiteral("&gt;"));
    return result;
}

QString literalOf(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal ? QString::fromUtf8(literal) : QString();
}

// Compares by name because cmark gives extension nodes their type number at registration, so it
// cannot be a case label.
bool hasType(cmark_node* node, const char* typeString) {
    return qstrcmp(cmark_node_get_type_string(node), typeString) == 0;
}

// Walks cmark's tree the way the stored form needs it: blocks become paragraphs, inline
// structure keeps only bold, italic, strike and hard breaks.
class StyledHtmlWriter {
public:
    QString blocks(cmark_node* document) {
        QString html;
        QString footnotes;
        for (cmark_node* child = cmark_node_first_child(document); child; child = cmark_node_next(child)) {
            // Footnote definitions form one section at the end, like a rendered page's.
            if (cmark_node_get_type(child) == CMARK_NODE_FOOTNOTE_DEFINITION)
                footnotes += inlines(child);
            else
                html += block(child);
        }
        if (!footnotes.isEmpty())
            html += QStringLiteral("<p>") + footnotes + QStringLiteral("</p>");
        return html;
    }

private:
    static QString paragraph(const QString& inner) { return QStringLiteral("<p>") + inner + QStringLiteral("</p>"); }

    // Blank text gives no paragraph at all, whereas paragraph() wraps even an empty string.
    static QString trimmedParagraph(const QString& text) {
        const QString trimmed = escapeHtml(text).trimmed();
        return trimmed.isEmpty() ? QString() : paragraph(trimmed);
    }

    QString block(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_CODE_BLOCK:
            return trimmedParagraph(literalOf(node));
        case CMARK_NODE_HEADING:
            return QStringLiteral("<p><b>") + inlines(node) + QStringLiteral("</b></p>");
        case CMARK_NODE_PARAGRAPH:
            return paragraph(inlines(node));
        case CMARK_NODE_LIST: {
            QString html;
            for (cmark_node* item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
                // The blocks inside an item are read through inlines(), so an item stays one
                // paragraph and no <p> ends up within another. Ordered lists get the bullet too.
                if (cmark_node_get_type(item) == CMARK_NODE_ITEM)
                    html += QStringLiteral("<p>• ") + inlines(item) + QStringLiteral("</p>");
            }
            return html;
        }
        case CMARK_NODE_BLOCK_QUOTE: {
            QString html;
            // The quoted blocks stand as ordinary ones; nothing marks them as a quote.
            for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
                html += block(child);
            return html;
        }
        case CMARK_NODE_THEMATIC_BREAK:
            return {};
        default:
            return paragraph(inlines(node));
        }
    }

    QString inlines(cmark_node* parent) {
        QString html;
        for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child))
            html += inlineNode(child);
        return html;
    }

    // Raw HTML is escaped and so shows as typed instead of acting as markup. Kinds without a case,
    // such as links, keep only the content of their children: a link leaves its text and drops its
    // target. An image vanishes together with its alternative text.
    QString inlineNode(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
        // Block kinds are handled here as well, since list items and footnote definitions pass
        // their child blocks through inlines().
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_CODE:
        case CMARK_NODE_CODE_BLOCK:
            return escapeHtml(literalOf(node));
        case CMARK_NODE_SOFTBREAK:
            return QStringLiteral("\n");
        case CMARK_NODE_LINEBREAK:
            return QStringLiteral("<br>");
        case CMARK_NODE_STRONG:
            return QStringLiteral("<b>") + inlines(node) + QStringLiteral("</b>");
        case CMARK_NODE_EMPH:
            return QStringLiteral("<i>") + inlines(node) + QStringLiteral("</i>");
        case CMARK_NODE_IMAGE:
        case CMARK_NODE_THEMATIC_BREAK:
            return {};
        case CMARK_NODE_FOOTNOTE_REFERENCE:
            return footnoteNumber(literalOf(node));
        default:
            if (hasType(node, "strikethrough"))
                return QStringLiteral("<s>") + inlines(node) + QStringLiteral("</s>");
            return inlines(node);
        }
    }

    // References are numbered in order of first use, as a rendered page shows them.
    QString footnoteNumber(const QString& label) {
        // The first label gets 1, the next new one 2, and a repeat of the first gives 1 again. The
        // count lives as long as the writer, so each document needs a new one.
        auto it = footnoteNumbers_.find(label);
        if (it == footnoteNumbers_.end())
            it = footnoteNumbers_.insert(label, int(footnoteNumbers_.size()) + 1);
        return QString::number(*it);
    }

    QHash<QString, int> footnoteNumbers_;
};

// The caller owns the returned tree and must release it with cmark_node_free; freeing the parser
// leaves it intact.
cmark_node* parseGithubMarkdown(const QByteArray& utf8) {
    // Must come before the lookups below, which find only registered extensions; one not found is
    // skipped and its syntax stays plain text.
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_FOOTNOTES);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node* document = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return document;
}

}  // namespace

QString markdownToStyledHtml(const QString& markdown) {
    if (markdown.trimmed().isEmpty())
        return {};

    // Formulas are hidden from the Markdown parser, so underscores and asterisks in TeX are
    // never read as emphasis.
    static const QRegularExpression mathSpan(QString(mathSpanPatternText),
                                             QRegularExpression::DotMatchesEverythingOption);
    // A formula's position in this list is the number in its placeholder, so the placeholder is
    // made before the formula is appended.
    QStringList formulas;
    QString protectedText;
    qsizetype cursor = 0;
    auto matches = mathSpan.globalMatch(markdown);
    while (matches.hasNext()) {
        const auto match = matches.next();
        // Copies the text between the previous match and this one. For a single match from 2 to 5,
        // this takes characters 0 and 1, the cursor moves to 5, and the copy after the loop takes
        // the rest.
        protectedText += QStringView(markdown).mid(cursor, match.capturedStart() - cursor);
        protectedText += placeholder(formulas.size());
        formulas << match.captured(0);
        cursor = match.capturedEnd();
    }
    protectedText += QStringView(markdown).mid(cursor);

    cmark_node* document = parseGithubMarkdown(protectedText.toUtf8());
    QString html = StyledHtmlWriter().blocks(document);
    cmark_node_free(document);

    // The formulas never passed through the writer, so they are escaped here: "a < b" goes in as
    // "a &lt; b". A placeholder the writer dropped, as in an image's text, is not found and its
    // formula stays out.
    for (qsizetype i = 0; i < formulas.size(); ++i)
        html.replace(placeholder(i), escapeHtml(formulas[i]));
    return html;
}

}  // namespace idealoom
