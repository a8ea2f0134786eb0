#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace idealoom {

// The text of an HTML 4 named character entity ("nbsp" → U+00A0), or none. Freeplane writes such
// entities into rich HTML without declaring them, and opens those files itself.
std::optional<QString> htmlEntityText(QStringView name);

}  // namespace idealoom
