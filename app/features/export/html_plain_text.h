#pragma once

#include <QString>
#include <optional>

namespace idealoom {

// A note's stored text as plain text (storedHtmlToPlainText); none gives the empty text.
QString htmlToPlainText(const std::optional<QString>& html);

}  // namespace idealoom
