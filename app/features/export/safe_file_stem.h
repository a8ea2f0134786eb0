#pragma once

#include <QString>

namespace idealoom {

// The stem of the suggested export file name: characters that file systems refuse become "-",
// white space runs one space, at most 80 UTF-16 units (never half a surrogate pair), "mindmap"
// when nothing is left.
QString safeFileStem(const QString& title);

}  // namespace idealoom
