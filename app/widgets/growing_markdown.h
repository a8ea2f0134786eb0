#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace idealoom {

// Splits a Markdown text that grows at its end (a reply as it streams in) into pieces that will not
// change again, each made of whole blocks, and the block that is still growing. A piece ends at a
// blank line outside code fences and display-math blocks; a block that grows past the limit is cut
// at its last line end (or, in a single long line, at a space) so that what is built again and again
// stays small. A code block cut in two is closed at the cut and opened again with its own fence line
// in the piece after it. Only the unsettled end of the text is kept.
class GrowingMarkdown {
public:
    static constexpr qsizetype defaultOpenLimit = 16 * 1024;

    explicit GrowingMarkdown(qsizetype openLimit = defaultOpenLimit);

    // Takes the next part of the text; answers the pieces it completes, in order.
    QStringList append(QStringView more);
    // The block still growing, as it is to be shown now; empty when there is none.
    QString open() const { return reopen_ + pending_; }
    // Everything not handed out as a piece yet, as the last piece once the text has ended.
    QString finish();

private:
    void scanLines();
    QString takePiece(qsizetype length);

    qsizetype openLimit_;
    QString pending_;         // the text after the last piece
    qsizetype scanned_ = 0;   // complete lines of pending_ read so far
    qsizetype settled_ = -1;  // in pending_: the end of the last blank line outside code and math
    QString fence_;           // the open code fence's marks, empty when none is open
    QString fenceLine_;       // the line that opened it
    QString mathCloser_;      // "$$" or "\]" while a display-math block is open
    QString reopen_;          // what the next piece starts with: the opening line of a cut code block
};

}  // namespace idealoom
