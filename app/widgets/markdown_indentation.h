#pragma once

#include <QString>

namespace idealoom {

// Pulls list continuation lines that are indented far past their item's content column back to
// it, so the Markdown parser does not read list text as indented code. Fenced code is left alone.
QString clampOverIndentedListLines(const QString& text);

}  // namespace idealoom
