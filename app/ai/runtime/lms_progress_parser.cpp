/*
 * Reads the terminal output of LM Studio's tool chunk by chunk and reports at most one progress
 * item for each. consume() strips escape sequences, joins the text to the unfinished line before
 * it, looks for errors, then takes a byte pair, a percentage or else a plain status from the end.
 * A cut escape sequence, an unfinished line and the last reported value and status are kept
 * between calls, so a parser serves one download and needs its chunks in order.
 */
#include "ai/runtime/lms_progress_parser.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace idealoom {
namespace {

QRegularExpression pattern(const char* text,
                           QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption) {
    return QRegularExpression(QString::fromUtf8(text), options);
}

// Operating-system commands, control sequences and character-set designations.
const char* const kOscPattern = "\\x1B\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)";
const char* const kCsiPattern = "\\x1B\\[[0-9;?]*[ -/]*[@-~]";
const char* const kCharsetPattern = "\\x1B[()][A-Za-z0-9]";

// Where an escape sequence cut by the chunk boundary begins, if the text ends inside one.
std::optional<qsizetype> incompleteEscapeAt(const QString& text) {
    // The text is judged from its last ESC on. "45%" followed by ESC and "[3" gives position 3,
    // and a next chunk of "2m" completes the colour code; with "[32m" already there the answer is
    // none.
    const qsizetype at = text.lastIndexOf(QChar(0x1B));
    if (at < 0)
        return std::nullopt;
    const QString tail = text.mid(at);
    static const QRegularExpression whole[] = {pattern(kCsiPattern), pattern(kOscPattern), pattern(kCharsetPattern)};
    for (const auto& sequence : whole) {
        if (sequence.match(tail, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
                .hasMatch())
            return std::nullopt;
    }
    static const QRegularExpression unfinished = pattern("^\\x1B(\\[[0-9;?]*[ -/]*|\\][^\\x07\\x1B]*|[()])?$");
    if (unfinished.match(tail).hasMatch())
        return at;
    return std::nullopt;
}

// Reads a decimal comma as a point, and an "i" in the unit as base 1024: "4,1 GB" is 4,100,000,000
// bytes, "1.5 GiB" 1,610,612,736. A number that can't be read counts as 0.
std::int64_t toBytes(QString number, const QString& unit) {
    bool ok = false;
    const double value = number.replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    const QString lower = unit.toLower();
    const double base = lower.contains(QLatin1Char('i')) ? 1024.0 : 1000.0;
    int power = 0;
    if (lower.startsWith(QLatin1Char('k')))
        power = 1;
    else if (lower.startsWith(QLatin1Char('m')))
        power = 2;
    else if (lower.startsWith(QLatin1Char('g')))
        power = 3;
    else if (lower.startsWith(QLatin1Char('t')))
        power = 4;
    return std::llround((ok ? value : 0.0) * std::pow(base, power));
}

// Whole values without decimals, any other with one (halves rounded up).
QString trimZeros(double value) {
    if (value == std::floor(value))
        return QString::number(static_cast<std::int64_t>(value));
    return QString::number(std::floor(value * 10.0 + 0.5) / 10.0, 'f', 1);
}

QString statusText(const QString& line) {
    QString text = line;
    static const QRegularExpression blocks = pattern("[\\x{2580}-\\x{259F}\\x{2591}-\\x{2593}]+");
    static const QRegularExpression braille = pattern("[\\x{2800}-\\x{28FF}]+");
    static const QRegularExpression textBar = pattern("\\[[=>\\-\\s.#]*\\]");
    static const QRegularExpression blanks = pattern("\\s{2,}");
    text.remove(blocks);
    text.remove(braille);
    text.remove(textBar);
    // Taking out the bars leaves gaps, so blanks are merged after that: "Downloading [==>  ] 45%"
    // becomes "Downloading 45%".
    text.replace(blanks, QStringLiteral(" "));
    text = text.trimmed();
    if (text.size() > 80)
        return text.left(77) + QStringLiteral("...");
    return text;
}

std::optional<QString> errorIn(const QString& line) {
    const QString lower = line.toLower();
    // Nobody can answer a question the tool asks here, so one counts as a failure. It is tested
    // first, to get the message that explains it.
    const bool asksAQuestion = line.startsWith(QLatin1Char('?')) && line.size() > 1 && line[1].isSpace();
    if (lower.contains(QLatin1String("use arrow keys")) || lower.contains(QLatin1String("(y/n)")) || asksAQuestion)
        return QStringLiteral("LM Studio asked an interactive question and cannot continue: ") + line;
    if (lower.startsWith(QLatin1String("error:")))
        return line;
    if (lower.contains(QLatin1String("no such model")) || lower.contains(QLatin1String("model not found")))
        return line;
    if (lower.contains(QLatin1String("enospc")) || lower.contains(QLatin1String("no space left")))
        return line;
    return std::nullopt;
}

}  // namespace

QString LmsProgressParser::stripAnsi(const QString& text) {
    QString result = text;
    static const QRegularExpression osc = pattern(kOscPattern);
    static const QRegularExpression csi = pattern(kCsiPattern);
    static const QRegularExpression charset = pattern(kCharsetPattern);
    result.remove(osc);
    result.remove(csi);
    result.remove(charset);
    return result;
}

std::optional<double> LmsProgressParser::parsePercent(const QString& line) {
    static const QRegularExpression percent = pattern("(\\d{1,3}(?:[.,]\\d+)?)\\s*%");
    // The first percentage in the line counts: "45,5 %" gives 45.5, while "142%" is out of range
    // and gives none.
    const auto match = percent.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const double value = match.captured(1).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
    if (value < 0 || value > 100)
        return std::nullopt;
    return value;
}

std::optional<LmsProgressParser::Bytes> LmsProgressParser::parseBytes(const QString& line) {
    static const QRegularExpression pair =
        pattern("([\\d]+(?:[.,]\\d+)?)\\s*(B|[KMGT]i?B)\\s*/\\s*([\\d]+(?:[.,]\\d+)?)\\s*(B|[KMGT]i?B)",
                QRegularExpression::CaseInsensitiveOption);
    const auto match = pair.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    Bytes bytes{toBytes(match.captured(1), match.captured(2)), match.captured(0).trimmed(),
                toBytes(match.captured(3), match.captured(4))};
    // Nothing can be measured against a total of zero; consume() then tries the percentage.
    if (bytes.total == 0)
        return std::nullopt;
    return bytes;
}

std::optional<PullProgress> LmsProgressParser::consume(const QString& chunk) {
    QString text = escapeCarry_ + chunk;
    // stripAnsi() removes complete sequences only, so a cut one waits in escapeCarry_ for its
    // other half instead of passing as text.
    if (const auto cut = incompleteEscapeAt(text)) {
        escapeCarry_ = text.mid(*cut);
        text.truncate(*cut);
    } else {
        escapeCarry_.clear();
    }
    const QString stripped = stripAnsi(text);
    if (stripped.isEmpty())
        return std::nullopt;

    const QString whole = lineBuffer_ + stripped;
    // A carriage return alone ends a line too. With "45%" waiting, a chunk of a carriage return
    // and "46%" gives two lines, of which the last is the current one.
    const bool endsLine = whole.endsWith(QLatin1Char('\n')) || whole.endsWith(QLatin1Char('\r'));
    QStringList lines;
    static const QRegularExpression lineBreaks = pattern("[\\r\\n]+");
    for (const QString& part : whole.split(lineBreaks)) {
        if (const QString line = part.trimmed(); !line.isEmpty())
            lines << line;
    }
    lineBuffer_.clear();
    if (lines.isEmpty())
        return std::nullopt;
    // The tool goes on drawing an unfinished line, so it waits for the next chunk.
    if (!endsLine)
        lineBuffer_ = lines.last();

    // The lines are all searched before one is measured, so an error followed by a redrawn line
    // isn't missed.
    for (const QString& line : lines) {
        if (const auto error = errorIn(line))
            return PullProgress::failed(*error);
    }

    const QString& last = lines.last();
    // Bytes come before the percentage, so a line with both is measured in bytes. The same count
    // as last time is no news, which lets the downloader's alarm run on.
    if (const auto bytes = parseBytes(last)) {
        if (lastCompleted_ == bytes->completed)
            return std::nullopt;
        lastCompleted_ = bytes->completed;
        lastStatus_ = statusText(last);
        return PullProgress::measured(*lastStatus_, bytes->completed, bytes->total, bytes->label);
    }
    if (const auto percent = parsePercent(last)) {
        // Rounding makes 41.2% and 41.4% the same news; the label keeps the decimal of the one
        // reported.
        const auto rounded = static_cast<std::int64_t>(std::round(*percent));
        if (lastCompleted_ == rounded)
            return std::nullopt;
        lastCompleted_ = rounded;
        lastStatus_ = statusText(last);
        return PullProgress::measured(*lastStatus_, rounded, 100, trimZeros(*percent) + QLatin1Char('%'));
    }
    // A lone unfinished line may still grow, so it gives no status yet. When "Resolving" has ended
    // and "Downl" has begun, "Resolving" is reported and "Downl" waits.
    if (!endsLine && lines.size() < 2)
        return std::nullopt;
    const QString status = statusText(endsLine ? last : lines[lines.size() - 2]);
    // A line that held only a bar or a spinner is empty by now, and a status equal to the last one
    // is dropped.
    if (status.isEmpty() || status == lastStatus_)
        return std::nullopt;
    lastStatus_ = status;
    return PullProgress::withStatus(status);
}

}  // namespace idealoom
