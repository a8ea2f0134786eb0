#pragma once

#include <QString>
#include <optional>

namespace idealoom {

// Maps the icon names of imported files onto the program's 22 node icon names. The input is
// lower-cased and nothing else: no trimming, no prefixes removed.
class IconNormalizer {
public:
    static std::optional<QString> fromFreeplane(const QString& name);
    static std::optional<QString> fromXmind(const QString& markerId);
};

}  // namespace idealoom
