/*
 * Swaps the formulas of a Markdown text for numbered tokens and can put their source back later.
 * One pass sorts the lines into fenced code, blank lines, indented code, display blocks and
 * paragraph text. Paragraph lines gather in a chunk until a line of another kind, or the end,
 * flushes them through the inline scan. Inline and display formulas share one slot list and a
 * token's number is an index into it, so text and slots belong together.
 */
#include "widgets/protected_markdown.h"

#include <QStringList>

namespace idealoom::math_markdown_internal {

namespace {

// `index` is the size of the slot list just before the formula is pushed, so token 0 names slot 0.
QString tokenFor(qsizetype index) {
    return QChar(tokenOpen) + QString::number(index) + QChar(tokenClose);
}

const QRegularExpression& fenceOpener() {
    static const QRegularExpression pattern(QStringLiteral("^(`{3,}|~{3,})"));
    return pattern;
}

// A marker needs a space or the line's end after it: "- a" and "1." start an item, "-5" does not.
const QRegularExpression& listItemStart() {
    static const QRegularExpression pattern(QStringLiteral(R"(^([-*+]|\d{1,9}[.)])( +|$))"));
    return pattern;
}

// Inline formulas of one run of paragraph text; code spans and backslash escapes keep their content.
QString protectInline(const QString& text, const InlineMathSyntax& syntax, std::vector<MathSlot>& mathSlots) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('`')) {
            qsizetype run = 1;
            while (i + run < n && text.at(i + run) == QLatin1Char('`')) ++run;
            const QString fence(run, QLatin1Char('`'));
            // A code span closes at a run of exactly as many backticks, so longer runs are stepped
            // over whole. In "``a`b``" the single backtick is passed by and the span ends at the
            // last two. Without a closing run just the opening backticks are copied, and what
            // follows is scanned for math.
            qsizetype close = text.indexOf(fence, i + run);
            while (close >= 0 && close + run < n && text.at(close + run) == QLatin1Char('`')) {
                qsizetype end = close;
                while (end < n && text.at(end) == QLatin1Char('`')) ++end;
                close = text.indexOf(fence, end);
            }
            const qsizetype end = close >= 0 ? close + run : i + run;
            out += QStringView(text).mid(i, end - i);
            i = end;
            continue;
        }
        if (c == QLatin1Char('\\') || c == QLatin1Char('$')) {
            if (auto match = syntax.matchAt(text, i)) {
                out += tokenFor(qsizetype(mathSlots.size()));
                mathSlots.push_back({match->element, false});
                i += match->length;
                continue;
            }
            // Reached when no formula starts at the backslash. Copying both characters keeps an
            // escaped dollar sign from being tried as a formula's start.
            if (c == QLatin1Char('\\') && i + 1 < n) {
                out += QStringView(text).mid(i, 2);
                i += 2;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

const QRegularExpression& tokenPattern() {
    static const QRegularExpression pattern(QString(QChar(tokenOpen)) + QStringLiteral("(\\d+)") +
                                            QChar(tokenClose));
    return pattern;
}

ProtectedMarkdown protectMath(const QString& markdown) {
    QString clean = markdown;
    // The replacement is one character for one, and leaves the tokens made below as the sole ones
    // in the text.
    clean.replace(QChar(tokenOpen), QChar(0xFFFD));
    clean.replace(QChar(tokenClose), QChar(0xFFFD));
    const QStringList lines = clean.split(QLatin1Char('\n'));
    const InlineMathSyntax inlineSyntax;
    const BlockMathSyntax blockSyntax;

    ProtectedMarkdown result;
    QStringList out;
    QStringList chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        out << protectInline(chunk.join(QLatin1Char('\n')), inlineSyntax, result.mathSlots);
        chunk.clear();
    };
    QString openFence;
    // The start of the text counts as blank, so an indented first line can be code.
    bool previousBlank = true;
    bool inIndentedCode = false;
    bool listActive = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        qsizetype indent = 0;
        while (indent < line.size() && line.at(indent) == QLatin1Char(' ')) ++indent;
        const QString content = line.mid(indent);
        if (!openFence.isEmpty()) {
            out << line;
            // `openFence` holds the whole opening run, so a block opened with four backticks is
            // not closed by three.
            if (content.startsWith(openFence))
                openFence.clear();
            continue;
        }
        if (indent < 4) {
            if (const auto fence = fenceOpener().match(content); fence.hasMatch()) {
                flush();
                openFence = fence.captured(1);
                out << line;
                previousBlank = false;
                continue;
            }
        }
        if (content.trimmed().isEmpty()) {
            flush();
            out << line;
            previousBlank = true;
            continue;
        }
        // Indented code cannot interrupt a paragraph, hence the blank line before it. Inside a
        // list the same indent may be an item's own text, whose math has to be found.
        if (indent >= 4 && (previousBlank || inIndentedCode) && !listActive) {
            flush();
            out << line;
            inIndentedCode = true;
            previousBlank = false;
            continue;
        }
        inIndentedCode = false;
        if (indent < 4 && listItemStart().match(content).hasMatch())
            listActive = true;
        else if (indent == 0 && previousBlank)
            listActive = false;
        previousBlank = false;
        if (auto block = blockSyntax.parse(lines, i)) {
            // Must come before the token is numbered: the waiting paragraph's formulas take their
            // slots first.
            flush();
            out << line.left(indent) + tokenFor(qsizetype(result.mathSlots.size()));
            result.mathSlots.push_back({block->element, true});
            // The loop's own step adds the last line: a block of 3 lines at 5 sets `i` to 7, and
            // the loop goes on at 8.
            i += block->linesConsumed - 1;
            continue;
        }
        chunk << line;
    }
    flush();
    result.text = out.join(QLatin1Char('\n'));
    return result;
}

QString restoreSource(const QString& text, const std::vector<MathSlot>& mathSlots) {
    if (!text.contains(QChar(tokenOpen)))
        return text;
    QString out;
    qsizetype cursor = 0;
    auto it = tokenPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        out += QStringView(text).mid(cursor, match.capturedStart() - cursor);
        const auto index = match.captured(1).toLongLong();
        // A number without a slot drops its token and leaves the text around it.
        if (index >= 0 && index < qsizetype(mathSlots.size()))
            out += mathSlots[size_t(index)].element.attributes.value(QStringLiteral("src"));
        cursor = match.capturedEnd();
    }
    out += QStringView(text).mid(cursor);
    return out;
}

}  // namespace idealoom::math_markdown_internal
