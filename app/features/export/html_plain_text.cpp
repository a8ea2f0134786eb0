#include "features/export/html_plain_text.h"

#include <QRegularExpression>

#include "core/util/rich_html.h"

namespace idealoom {

// Imported notes carry their source's layout white space (Freeplane indents every tag); like a
// browser, the text keeps none of it, so only line breaks and block ends make lines. Tags may
// carry a namespace prefix, as XMind's "xhtml:p" does.
QString htmlToPlainText(const std::optional<QString>& html) {
    if (!html || html->trimmed().isEmpty())
        return {};
    static const QRegularExpression layoutSpace(QStringLiteral("[ \\t\\r\\n\\f]+"));
    static const QRegularExpression lineBreak(QStringLiteral("<(\\w+:)?br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blockEnd(QStringLiteral("</(\\w+:)?(p|div|li)\\s*>"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression spaceAroundLineFeed(QStringLiteral(" *\\n *"));
    QString text = *html;
    text.replace(layoutSpace, QStringLiteral(" "));
    text.replace(lineBreak, QStringLiteral("\n"));
    text.replace(blockEnd, QStringLiteral("\n"));
    text.remove(tag);
    text.replace(spaceAroundLineFeed, QStringLiteral("\n"));
    return unescape(text).trimmed();
}

}  // namespace idealoom
