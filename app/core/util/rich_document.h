#pragma once

#include <QString>
#include <vector>

namespace idealoom {

// The inline style of one run of the rich-text editor's document.
struct RichAttributes {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    QString background;  // a colour text; empty means no background

    bool isEmpty() const { return !bold && !italic && !underline && !strike && background.isEmpty(); }
    bool operator==(const RichAttributes&) const = default;
};

// One insert operation: a text run, or an embedded object (an image, say) that has no text.
struct RichOp {
    QString text;
    RichAttributes attributes;
    bool embedded = false;

    static RichOp insert(QString text, RichAttributes attributes = {}) { return {std::move(text), attributes, false}; }
    static RichOp embed() { return {{}, {}, true}; }
    bool operator==(const RichOp&) const = default;
};

// The editor's document: runs whose text is split into lines by line feeds; a well-formed
// document ends with a line feed.
struct RichDocument {
    std::vector<RichOp> ops;

    // Embedded objects count as U+FFFC, as in the editing box.
    QString plainText() const;
    int length() const { return int(plainText().size()); }
    // Adjacent text runs with equal attributes joined, empty runs dropped: two documents that
    // look the same compare equal after this.
    RichDocument merged() const;
    bool operator==(const RichDocument&) const = default;
};

}  // namespace idealoom
