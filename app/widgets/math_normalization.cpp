/*
 * Rewrites math delimiters and LaTeX environments with regular expressions. The patterns are local
 * statics, compiled on first use and shared by later calls.
 */
#include "widgets/math_normalization.h"

namespace idealoom {

namespace {

const QRegularExpression& doubleEscapedDelimiterPattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(\\\\([()\[\]]))"));
    return pattern;
}

const QRegularExpression& parenMathPattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(\\\((.*?)\\\))"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

const QRegularExpression& arrayWithColsPattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(\\begin\{array\}\{[^{}]*\})"));
    return pattern;
}

}  // namespace

const QRegularExpression& mathSpanPattern() {
    // The `$$` form stands before the single `$`, whose lookarounds refuse a neighbouring dollar,
    // so `$$x$$` is one span. Lazy matching ends each span at its first closing delimiter.
    static const QRegularExpression pattern(
        QStringLiteral(R"(\$\$.*?\$\$|\\\[.*?\\\]|\\\(.*?\\\)|(?<!\$)\$(?!\$).*?(?<!\$)\$(?!\$))"),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

QString normalizeMathMarkdownForRenderer(const QString& text) {
    QString single = text;
    // The replacement is one literal backslash followed by capture 1.
    single.replace(doubleEscapedDelimiterPattern(), QStringLiteral("\\\\1"));

    QString result;
    result.reserve(single.size());
    qsizetype cursor = 0;
    auto it = parenMathPattern().globalMatch(single);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString inside = match.captured(1);
        // One-line spans are skipped without moving the cursor, so the next copy of plain text
        // takes them along unchanged.
        if (!inside.contains(QLatin1Char('\n')))
            continue;
        result += QStringView(single).mid(cursor, match.capturedStart() - cursor);
        result += QStringLiteral("\\[") + inside + QStringLiteral("\\]");
        cursor = match.capturedEnd();
    }
    result += QStringView(single).mid(cursor);
    return result;
}

QString normalizeLatexForRenderer(const QString& tex) {
    QString result = tex.trimmed();
    result.replace(arrayWithColsPattern(), QStringLiteral("\\begin{matrix}"));
    result.replace(QStringLiteral("\\end{array}"), QStringLiteral("\\end{matrix}"));
    if (result.contains(QStringLiteral("\\\\")) && !result.contains(QStringLiteral("\\begin{")))
        return QStringLiteral("\\begin{aligned}") + result + QStringLiteral("\\end{aligned}");
    return result;
}

}  // namespace idealoom
