#include "features/export/html_plain_text.h"

#include <QRegularExpression>

#include "core/util/rich_html.h"

namespace idealoom {
namespace {

// Freeplane, FreeMind and XMind notes are whole HTML documents, written with their own layout.
bool isHtmlDocument(const QString& text) {
    static const QRegularExpression documentStart(
        QStringLiteral("^\\s*(<\\?xml[^>]*>\\s*)?(<!doctype[^>]*>\\s*)?<(\\w+:)?html[\\s>]"),
        QRegularExpression::CaseInsensitiveOption);
    return documentStart.match(text).hasMatch();
}

enum class LineEnd { none, always, afterText };

// Tags may carry a namespace prefix, as XMind's "xhtml:p" does.
LineEnd lineEndOf(const QString& tag) {
    static const QRegularExpression lineBreak(QStringLiteral("^<(\\w+:)?br\\s*/?>$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression paragraphEnd(QStringLiteral("^</(\\w+:)?p\\s*>$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression itemEnd(QStringLiteral("^</(\\w+:)?(div|li)\\s*>$"), QRegularExpression::CaseInsensitiveOption);
    if (lineBreak.match(tag).hasMatch() || paragraphEnd.match(tag).hasMatch())
        return LineEnd::always;
    if (itemEnd.match(tag).hasMatch())
        return LineEnd::afterText;
    return LineEnd::none;
}

}  // namespace

// A note comes as plain text from an importer (its line feeds are its lines), as the program's own
// rich HTML (a line feed inside a paragraph ends a line there too, as the editor reads it), or as
// an imported HTML document, whose line breaks and indentation are only the layout of its source
// and, as a browser reads them, no part of the text. Only that layout is folded; runs of spaces
// within a line stay in every form. Line breaks and paragraph ends always end a line; a division
// or list item ends one only when it holds text, so nested blocks add no empty lines.
QString htmlToPlainText(const std::optional<QString>& html) {
    if (!html || html->trimmed().isEmpty())
        return {};
    static const QRegularExpression layoutBreak(QStringLiteral("[ \\t\\f]*\\n[ \\t\\n\\f]*"));
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression spaceAroundLineFeed(QStringLiteral(" *\\n *"));
    QString source = *html;
    source.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    source.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const bool document = isHtmlDocument(source);
    if (document)
        source.replace(layoutBreak, QStringLiteral(" "));

    QString text;
    text.reserve(source.size());
    bool lineHasText = false;
    const auto endLine = [&] {
        text += QLatin1Char('\n');
        lineHasText = false;
    };
    qsizetype from = 0;
    for (const QRegularExpressionMatch& match : tag.globalMatch(source)) {
        for (const QChar c : QStringView(source).sliced(from, match.capturedStart() - from)) {
            text += c;
            if (c == QLatin1Char('\n'))
                lineHasText = false;
            else if (!c.isSpace())
                lineHasText = true;
        }
        from = match.capturedEnd();
        const LineEnd end = lineEndOf(match.captured());
        if (end == LineEnd::always || (end == LineEnd::afterText && lineHasText))
            endLine();
    }
    text += QStringView(source).sliced(from);
    if (document)
        text.replace(spaceAroundLineFeed, QStringLiteral("\n"));
    return unescape(text).trimmed();
}

}  // namespace idealoom
