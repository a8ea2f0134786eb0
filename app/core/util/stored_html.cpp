#include "core/util/stored_html.h"

#include <QRegularExpression>

#include "core/util/rich_html.h"

namespace idealoom {

namespace {

bool isNameCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The prefix of a name such as "xhtml:p", colon included; 0 when there is none.
qsizetype prefixLength(QStringView inner) {
    qsizetype at = 0;
    while (at < inner.size() &&
           (isNameCharacter(inner[at]) || inner[at] == u'_' || inner[at] == u'-' || inner[at] == u'.'))
        ++at;
    return at > 0 && at < inner.size() && inner[at] == u':' ? at + 1 : 0;
}

// Freeplane, FreeMind and XMind notes are whole HTML documents, written with their own layout.
bool isHtmlDocument(const QString& text) {
    static const QRegularExpression documentStart(
        QStringLiteral("^\\s*(<\\?xml[^>]*>\\s*)?(<!doctype[^>]*>\\s*)?<(\\w+:)?html[\\s>]"),
        QRegularExpression::CaseInsensitiveOption);
    return documentStart.match(text).hasMatch();
}

enum class LineEnd { none, always, afterText };

LineEnd lineEndOf(const StoredHtmlTag& tag) {
    if (tag.name == u"br")
        return LineEnd::always;
    // An opening p, div or li ends nothing; "<p/>" is the empty paragraph "<p></p>".
    if (!tag.closing && !tag.selfClosing)
        return LineEnd::none;
    if (tag.name == u"p")
        return LineEnd::always;
    if (tag.name == u"div" || tag.name == u"li")
        return LineEnd::afterText;
    return LineEnd::none;
}

}  // namespace

StoredHtmlTag readStoredHtmlTag(QStringView tag) {
    StoredHtmlTag result;
    QStringView inner = tag.sliced(1, tag.size() - 2).trimmed();
    result.closing = inner.startsWith(u'/');
    if (result.closing)
        inner = inner.sliced(1).trimmed();
    else
        result.selfClosing = inner.endsWith(u'/');
    inner = inner.sliced(prefixLength(inner));
    qsizetype end = 0;
    while (end < inner.size() && isNameCharacter(inner[end])) ++end;
    result.name = inner.first(end).toString().toLower();
    return result;
}

// A note comes as plain text from an importer (its line feeds are its lines), as the program's own
// rich HTML (a line feed inside a paragraph ends a line there too, as the editor reads it), or as
// an imported HTML document, whose line breaks and indentation are only the layout of its source
// and, as a browser reads them, no part of the text. Only that layout is folded; runs of spaces
// within a line stay in every form. Line breaks and paragraph ends always end a line; a division
// or list item ends one only when it holds text, so nested blocks add no empty lines.
QString storedHtmlToPlainText(QStringView html) {
    if (html.trimmed().isEmpty())
        return {};
    static const QRegularExpression layoutBreak(QStringLiteral("[ \\t\\f]*\\n[ \\t\\n\\f]*"));
    static const QRegularExpression spaceAroundLineFeed(QStringLiteral(" *\\n *"));
    QString source = html.toString();
    source.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    source.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const bool document = isHtmlDocument(source);
    if (document)
        source.replace(layoutBreak, QStringLiteral(" "));

    QString text;
    text.reserve(source.size());
    bool lineHasText = false;
    scanStoredHtml(
        source,
        [&](QStringView run) {
            for (const QChar c : run) {
                if (c == QLatin1Char('\n'))
                    lineHasText = false;
                else if (!c.isSpace())
                    lineHasText = true;
            }
            text += run;
        },
        [&](const StoredHtmlTag& tag) {
            const LineEnd end = lineEndOf(tag);
            if (end == LineEnd::always || (end == LineEnd::afterText && lineHasText)) {
                text += QLatin1Char('\n');
                lineHasText = false;
            }
        });
    if (document)
        text.replace(spaceAroundLineFeed, QStringLiteral("\n"));
    return unescape(text).trimmed();
}

QString storedHtmlToOneLine(QStringView html) {
    return storedHtmlToPlainText(html).simplified();
}

}  // namespace idealoom
