#pragma once

#include <QString>

namespace idealoom {

// The rich HTML form of a Markdown text (a chat reply taken into style editing): headings and
// emphasis become b, i and s; lists become bullet paragraphs; links keep their text. TeX math
// passes through unchanged. The empty text for an empty or blank input.
QString markdownToStyledHtml(const QString& markdown);

}  // namespace idealoom
