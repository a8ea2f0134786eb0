#pragma once

#include <QString>

#include "core/models/model_list.h"

namespace idealoom {

// The node columns' form of the icon, tag and summary lists: a compact JSON array of texts.
QString textListToJsonText(const ModelList<QString>& texts);
// Throws ModelJsonError for anything but an array of strings.
ModelList<QString> textListFromJsonText(const QString& text);

}  // namespace idealoom
