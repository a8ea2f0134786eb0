#pragma once

#include <QString>
#include <optional>

namespace idealoom {

// A note's stored text as plain text: line breaks and paragraph, division and list-item ends
// become line feeds, tags go, the common entities are decoded ("&amp;" last) and the ends
// trimmed. The line feeds of a plain-text note stay; those of an HTML document's layout fold.
QString htmlToPlainText(const std::optional<QString>& html);

}  // namespace idealoom
