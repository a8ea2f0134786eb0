/*
 * Reads a growing text line by line and hands out the part that is settled. append() adds to
 * pending_, scanLines() follows fence and math state over the complete lines, and takePiece()
 * removes the front and shifts both offsets to fit what remains. The fence state outlives a piece,
 * which is how a cut code block can go on in the next one. finish() returns the remainder and
 * resets everything but the limit, so the object can then take another text.
 */
#include "widgets/growing_markdown.h"

#include <algorithm>

namespace idealoom {

namespace {

// The run of backticks or tildes that opens or closes a fenced code block, or empty.
QStringView fenceMarksOf(QStringView line) {
    if (line.size() < 3 || (line.front() != u'`' && line.front() != u'~'))
        return {};
    qsizetype run = 1;
    while (run < line.size() && line.at(run) == line.front()) ++run;
    // "```x```" is inline code: the info string of a backtick fence holds no backtick.
    if (run < 3 || (line.front() == u'`' && line.mid(run).contains(u'`')))
        return {};
    return line.first(run);
}

}  // namespace

GrowingMarkdown::GrowingMarkdown(qsizetype openLimit) : openLimit_(std::max<qsizetype>(openLimit, 64)) {}

QStringList GrowingMarkdown::append(QStringView more) {
    pending_ += more;
    scanLines();
    QStringList pieces;
    // For "a\n\nb" the blank line ends at offset 3, so the piece is "a\n\n" and "b" stays pending.
    if (settled_ > 0) {
        pieces << takePiece(settled_);
        reopen_.clear();
    }
    while (pending_.size() > openLimit_) {
        // Cut at the last line end; a single line that long is cut at its last space, or anywhere.
        qsizetype cut = pending_.lastIndexOf(u'\n') + 1;
        if (cut <= 0) {
            cut = pending_.lastIndexOf(u' ') + 1;
            if (cut <= 0) {
                cut = openLimit_;
                // Stepping back one unit keeps a surrogate pair whole. The constructor's floor of
                // 64 keeps the cut above zero, so each round removes text and the loop ends.
                if (pending_.at(cut - 1).isHighSurrogate())
                    --cut;
            }
        }
        QString piece = takePiece(cut);
        if (!fence_.isEmpty()) {
            if (!piece.endsWith(u'\n'))
                piece += u'\n';
            piece += fence_ + u'\n';
            // Set only now, because takePiece() has just put the previous reopen_ in front of this
            // piece.
            reopen_ = fenceLine_ + u'\n';
        } else {
            reopen_.clear();
        }
        pieces << piece;
    }
    return pieces;
}

QString GrowingMarkdown::finish() {
    QString rest = open();
    pending_.clear();
    reopen_.clear();
    scanned_ = 0;
    settled_ = -1;
    fence_.clear();
    fenceLine_.clear();
    mathCloser_.clear();
    return rest;
}

void GrowingMarkdown::scanLines() {
    qsizetype end = pending_.indexOf(u'\n', scanned_);
    while (end >= 0) {
        const QStringView line = QStringView(pending_).mid(scanned_, end - scanned_).trimmed();
        if (!fence_.isEmpty()) {
            if (line.startsWith(fence_))
                fence_.clear();
        } else if (!mathCloser_.isEmpty()) {
            if (line.contains(mathCloser_))
                mathCloser_.clear();
        } else if (const QStringView marks = fenceMarksOf(line); !marks.isEmpty()) {
            fence_ = marks.toString();
            fenceLine_ = QStringView(pending_).mid(scanned_, end - scanned_).toString();
        } else if (line.startsWith(u"$$")) {
            if (!line.mid(2).contains(u"$$"))
                mathCloser_ = QStringLiteral("$$");
        } else if (line.startsWith(u"\\[")) {
            if (!line.mid(2).contains(u"\\]"))
                mathCloser_ = QStringLiteral("\\]");
        } else if (line.isEmpty()) {
            settled_ = end + 1;
        }
        // An unfinished last line stays unread, so a fence line that arrives in two parts is
        // judged only once its newline is there.
        scanned_ = end + 1;
        end = pending_.indexOf(u'\n', scanned_);
    }
}

QString GrowingMarkdown::takePiece(qsizetype length) {
    QString piece = reopen_ + QStringView(pending_).first(length).toString();
    pending_.remove(0, length);
    scanned_ = std::max<qsizetype>(0, scanned_ - length);
    settled_ = settled_ > length ? settled_ - length : -1;
    return piece;
}

}  // namespace idealoom
