/*
 * Rewrites leading spaces line by line so that list text indented four or more columns past its
 * item's content column lands on that column. Two stacks carry the state from line to line. One
 * holds the content columns of the open items, measured in the rewritten text, and the other holds
 * the shifts already applied, keyed by the column in the source text. Fence lines and blank lines
 * are passed over without touching either stack.
 */
#include "widgets/markdown_indentation.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace idealoom {

namespace {

struct IndentShift {
    int startColumn = 0;
    int delta = 0;
};

const QRegularExpression& listMarkerPattern() {
    // The lookahead demands text after the spaces, so a bare marker opens no content column.
    static const QRegularExpression pattern(QStringLiteral(R"(^([-*+]|\d{1,9}[.)])( +)(?=\S))"));
    return pattern;
}

const QRegularExpression& fencePattern() {
    static const QRegularExpression pattern(QStringLiteral("^(`{3,}|~{3,})"));
    return pattern;
}

}  // namespace

QString clampOverIndentedListLines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    QString openFence;
    std::vector<int> contentColumns;
    std::vector<IndentShift> shifts;

    for (QString& line : lines) {
        int indent = 0;
        while (indent < line.size() && line.at(indent) == QLatin1Char(' '))
            ++indent;
        const QString content = line.mid(indent);

        if (!openFence.isEmpty()) {
            // A longer run of the same character closes the fence too, since it starts with the
            // opening run.
            if (content.startsWith(openFence))
                openFence.clear();
            continue;
        }
        if (const auto fence = fencePattern().match(content); fence.hasMatch()) {
            openFence = fence.captured(1);
            continue;
        }
        if (content.isEmpty())
            continue;

        // Shifts are compared with the source indent, content columns with the shifted one. A
        // shift lasts until a line starts left of where it began, so lines nested under a moved
        // line keep their relative depth.
        while (!shifts.empty() && shifts.back().startColumn > indent)
            shifts.pop_back();
        int newIndent = std::max(0, indent + (shifts.empty() ? 0 : shifts.back().delta));
        while (!contentColumns.empty() && contentColumns.back() > newIndent)
            contentColumns.pop_back();
        // After "1. a" the content column is 3. A line at 8 is 5 past it, so it moves to 3 and
        // records a shift of -5; a following line at 10 then lands on 5. A line at 6 is only 3
        // past and stays.
        if (!contentColumns.empty() && newIndent - contentColumns.back() > 3) {
            shifts.push_back({indent, contentColumns.back() - indent});
            newIndent = contentColumns.back();
        }
        line = QString(newIndent, QLatin1Char(' ')) + content;

        if (const auto marker = listMarkerPattern().match(content); marker.hasMatch()) {
            const int spaces = int(marker.capturedLength(2));
            // With five or more spaces after the marker, Markdown starts the content one space
            // after it: "-" and two spaces at column 0 give 3, "-" and six spaces give 2.
            contentColumns.push_back(newIndent + int(marker.capturedLength(1)) + (spaces < 5 ? spaces : 1));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace idealoom
