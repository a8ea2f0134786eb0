#include "ai/strategies/model_strategy.h"

#include <QRegularExpression>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "core/util/math_span_patterns.h"

namespace idealoom {

nlohmann::ordered_json ModelStrategy::extraRequestFields(AiFeature) const { return nlohmann::ordered_json::object(); }

int ModelStrategy::outputTokenReserve(AiFeature) const { return 2048; }

// Three passes of plain searches rather than patterns: a pattern that scans to the end of the
// reply for every unclosed "<think>" costs the square of a reply that loops on it.
QString stripReasoning(const QString& text) {
    static const QString open = QStringLiteral("<think>");
    static const QString close = QStringLiteral("</think>");
    constexpr Qt::CaseSensitivity anyCase = Qt::CaseInsensitive;
    // Every complete block, each from its opening to the first closing after it.
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(open, from, anyCase);
        if (start < 0)
            break;
        const qsizetype end = text.indexOf(close, start + open.size(), anyCase);
        // Without a closing after this opening, none follows a later one either.
        if (end < 0)
            break;
        result += QStringView(text).mid(copied, start - copied);
        copied = end + close.size();
        from = copied;
    }
    result += QStringView(text).mid(copied);
    // An unterminated block and everything after it.
    if (const qsizetype start = result.indexOf(open, 0, anyCase); start >= 0)
        result.truncate(start);
    // A closing tag whose opening the runtime kept to itself: everything before it is reasoning.
    if (const qsizetype end = result.indexOf(close, 0, anyCase); end >= 0)
        result.remove(0, end + close.size());
    return result.trimmed();
}

QString plainTextResearch(const QString& text) {
    static const QRegularExpression mathSpan(QString(mathSpanPatternText), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression fence(QStringLiteral(R"(^\s*```.*$)"), QRegularExpression::MultilineOption);
    static const QRegularExpression heading(QStringLiteral(R"(^\s{0,3}#{1,6}\s*)"));
    static const QRegularExpression listMarker(QStringLiteral(R"(^\s{0,3}([*\-+]|\d+[.)])\s+)"));
    static const QRegularExpression htmlTag(QStringLiteral("<[a-zA-Z/][^>]*>"));
    static const QRegularExpression blankRun(QStringLiteral("\n{3,}"));

    // Formulas are parked behind placeholders so that no later step touches a "<", "#" or "*" in them.
    QStringList parked;
    QString result;
    qsizetype copied = 0;
    auto spans = mathSpan.globalMatch(text);
    while (spans.hasNext()) {
        const QRegularExpressionMatch span = spans.next();
        result += QStringView(text).mid(copied, span.capturedStart() - copied);
        result += QStringLiteral("ILOMATH%1ENDILO").arg(parked.size());
        parked << span.captured(0);
        copied = span.capturedEnd();
    }
    result += QStringView(text).mid(copied);

    result.replace(fence, QString());
    QStringList lines = result.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        const QRegularExpressionMatch h = heading.match(line);
        if (h.hasMatch())
            line.remove(h.capturedStart(), h.capturedLength());
        const QRegularExpressionMatch m = listMarker.match(line);
        if (m.hasMatch())
            line.remove(m.capturedStart(), m.capturedLength());
    }
    result = lines.join(QLatin1Char('\n'));
    result.replace(htmlTag, QString());
    result.replace(blankRun, QStringLiteral("\n\n"));
    result = result.trimmed();
    for (qsizetype i = 0; i < parked.size(); ++i)
        result.replace(QStringLiteral("ILOMATH%1ENDILO").arg(i), parked[i]);
    return result;
}

}  // namespace idealoom
