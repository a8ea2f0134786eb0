#include "features/export/html_plain_text.h"

#include <QRegularExpression>

#include "core/util/rich_html.h"

namespace idealoom {

QString htmlToPlainText(const std::optional<QString>& html) {
    if (!html || html->trimmed().isEmpty())
        return {};
    static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression paragraphEnd(QStringLiteral("</p>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QString text = *html;
    text.replace(lineBreak, QStringLiteral("\n"));
    text.replace(paragraphEnd, QStringLiteral("\n"));
    text.remove(tag);
    return unescape(text).trimmed();
}

}  // namespace idealoom
