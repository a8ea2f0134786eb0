/*
 * Turns version texts into numbers and ranks them, so that 1.10.0 comes after 1.9.0, which plain
 * text order would get wrong. compare parses both texts and settles on the first part that
 * differs. normalizeTag stands apart: parse does not call it, so a tag such as v1.2.0 must go
 * through it first or it ranks as 0.0.0.
 */
#include "features/update/update_semver.h"

#include <QRegularExpression>

namespace idealoom {
namespace {

// The patterns pass only digits, so this fails just when the number does not fit 64 bits; parse
// then takes 0 for a core part or leaves testNumber empty.
std::optional<std::int64_t> toInt64(const QString& digits) {
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return std::int64_t(value);
}

int sign(std::int64_t a, std::int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

UpdateSemver::Parsed UpdateSemver::parse(const QString& text) {
    static const QRegularExpression core(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)"));
    static const QRegularExpression test(QStringLiteral("-test\\.(\\d+)"));
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch match = core.match(trimmed);
    if (!match.hasMatch())
        return {};
    Parsed parsed;
    parsed.major = toInt64(match.captured(1)).value_or(0);
    parsed.minor = toInt64(match.captured(2)).value_or(0);
    parsed.patch = toInt64(match.captured(3)).value_or(0);
    const QRegularExpressionMatch testMatch = test.match(trimmed);
    if (testMatch.hasMatch())
        parsed.testNumber = toInt64(testMatch.captured(1));
    return parsed;
}

int UpdateSemver::compare(const QString& a, const QString& b) {
    const Parsed left = parse(a);
    const Parsed right = parse(b);
    if (left.major != right.major)
        return sign(left.major, right.major);
    if (left.minor != right.minor)
        return sign(left.minor, right.minor);
    if (left.patch != right.patch)
        return sign(left.patch, right.patch);
    // Equal optionals cover two cases: both are releases, or both carry the same test number.
    if (left.testNumber == right.testNumber)
        return 0;
    // A release sorts after its test builds.
    if (!left.testNumber)
        return 1;
    if (!right.testNumber)
        return -1;
    return sign(*left.testNumber, *right.testNumber);
}

QString UpdateSemver::normalizeTag(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('v')) || trimmed.startsWith(QLatin1Char('V')))
        return trimmed.mid(1);
    return trimmed;
}

}  // namespace idealoom
