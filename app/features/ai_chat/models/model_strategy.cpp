/*
 * Holds ModelStrategy's answers for request fields and output reserve, and two functions that
 * clean model text. stripReasoning cuts out think blocks; plainTextResearch takes Markdown and
 * HTML marks off and puts formulas back as they were. Both run ordered replacements on a copy,
 * where later steps rely on what earlier ones removed.
 */
#include "features/ai_chat/models/model_strategy.h"

#include <QRegularExpression>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "core/util/math_span_patterns.h"

namespace idealoom {

nlohmann::ordered_json ModelStrategy::extraRequestFields(AiFeature) const { return nlohmann::ordered_json::object(); }

int ModelStrategy::outputTokenReserve(AiFeature) const { return 2048; }

QString stripReasoning(const QString& text) {
    constexpr auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    static const QRegularExpression block(QStringLiteral("<think>.*?</think>"), options);
    static const QRegularExpression unterminated(QStringLiteral("<think>.*$"), options);
    // A closing tag whose opening the runtime kept to itself: everything before it is reasoning.
    static const QRegularExpression orphanClose(QStringLiteral("^.*?</think>"), options);
    QString result = text;
    // Complete blocks must go first, as unterminated runs to the end of the text:
    // "a<think>b</think>c<think>d" becomes "ac<think>d" and then "ac".
    result.replace(block, QString());
    result.replace(unterminated, QString());
    result.replace(orphanClose, QString());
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
        // The closing ENDILO keeps placeholder 1 from matching inside placeholder 10 when the
        // formulas are put back.
        result += QStringLiteral("ILOMATH%1ENDILO").arg(parked.size());
        parked << span.captured(0);
        copied = span.capturedEnd();
    }
    result += QStringView(text).mid(copied);

    // Only the fence lines go; the code between them stays.
    result.replace(fence, QString());
    QStringList lines = result.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // The heading mark goes before the list marker, as both patterns match only at the start
        // of the line: "# 2. Setup" becomes "2. Setup" and then "Setup".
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
    // Trimmed while the formulas are still placeholders, so their own white space is kept.
    result = result.trimmed();
    for (qsizetype i = 0; i < parked.size(); ++i)
        result.replace(QStringLiteral("ILOMATH%1ENDILO").arg(i), parked[i]);
    return result;
}

}  // namespace idealoom
