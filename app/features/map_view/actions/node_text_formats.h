#pragma once

#include <QString>

#include "core/models/model_list.h"
#include "core/models/node_attribute.h"

namespace idealoom {

// The one-text forms in which the tags and attributes dialogs show a node's lists.

// "a, b, c"
QString formatTagText(const ModelList<QString>& tags);
// Parts between runs of commas and line breaks, trimmed; empty parts and later repeats of an
// identical part (case counts) dropped; the order kept.
ModelList<QString> parseTagText(const QString& text);

// One line per attribute: "key: value", or the key alone when the value is blank.
QString formatAttributeText(const ModelList<NodeAttribute>& attributes);
// Line by line, trimmed: a line without a colon is a key with an empty value; otherwise the key
// is the text before the first colon and the value the text after it, both trimmed. Empty lines
// and lines with an empty key are skipped; repeated keys and the order are kept.
ModelList<NodeAttribute> parseAttributeText(const QString& text);

}  // namespace idealoom
