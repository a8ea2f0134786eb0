#pragma once

#include <QString>

namespace idealoom {

// The plain one-line form of a node's rich HTML detail: line-ending tags become a space, other
// tags go, five entities are decoded and the ends are trimmed (inner white space is kept).
QString stripHtmlToText(const QString& html);

}  // namespace idealoom
