/*
 * Turns HTML into plain text through an ordered series of replacements on one copy.
 */
#include "document/layout/strip_html_to_text.h"

#include <QRegularExpression>

namespace idealoom {

QString stripHtmlToText(const QString& html) {
    static const QRegularExpression lineEnds(QStringLiteral(R"(<br\s*/?>|</p>|</div>|</li>)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    QString text = html;
    // Before the general tag pattern, which would match these too and join words: "a<br>b" gives
    // "a b", not "ab".
    text.replace(lineEnds, QStringLiteral(" "));
    // Entities are still encoded here, so "&lt;b&gt;" survives and ends as "<b>".
    text.replace(tags, QString());
    // "&amp;" goes before "&lt;" on purpose: the stored form decodes "&amp;lt;" to "<".
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    return text.trimmed();
}

}  // namespace idealoom
