#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace idealoom {

// Orders version texts: major.minor.patch, with a "-test.N" build sorting before its release.
// Any other suffix is ignored, and a text that does not start with three numbers is 0.0.0.
class UpdateSemver {
public:
    struct Parsed {
        std::int64_t major = 0;
        std::int64_t minor = 0;
        std::int64_t patch = 0;
        std::optional<std::int64_t> testNumber;
    };

    static Parsed parse(const QString& text);
    // Negative when a is older than b, zero when they rank the same, positive when a is newer.
    static int compare(const QString& a, const QString& b);
    // Trimmed, with one leading "v" or "V" removed.
    static QString normalizeTag(const QString& text);
};

}  // namespace idealoom
