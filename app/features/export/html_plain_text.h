#pragma once

#include <QString>
#include <optional>

namespace idealoom {

// A note's stored rich HTML as plain text: line breaks and paragraph ends become line feeds,
// tags go, the common entities are decoded ("&amp;" last) and the ends trimmed.
QString htmlToPlainText(const std::optional<QString>& html);

}  // namespace idealoom
