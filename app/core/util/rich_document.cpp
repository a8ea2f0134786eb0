/*
 * Flattens a list of styled runs to plain text and brings it to a comparable form, building a new
 * value each time and leaving the source document unchanged.
 */
#include "core/util/rich_document.h"

namespace idealoom {

QString RichDocument::plainText() const {
    QString text;
    for (const RichOp& op : ops)
        text += op.embedded ? QString(QChar::ObjectReplacementCharacter) : op.text;
    return text;
}

RichDocument RichDocument::merged() const {
    RichDocument result;
    for (const RichOp& op : ops) {
        if (!op.embedded && op.text.isEmpty())
            continue;
        // Embedded objects never join: two images side by side stay two ops, and text after one
        // starts a new op.
        if (!op.embedded && !result.ops.empty()) {
            RichOp& last = result.ops.back();
            if (!last.embedded && last.attributes == op.attributes) {
                last.text += op.text;
                continue;
            }
        }
        result.ops.push_back(op);
    }
    return result;
}

}  // namespace idealoom
