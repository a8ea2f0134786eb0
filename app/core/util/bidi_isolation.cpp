/*
 * Puts each bidirectional control between its own pair of isolate characters and copies the other
 * characters unchanged, in one pass.
 */
#include "core/util/bidi_isolation.h"

#include <algorithm>

namespace idealoom {

namespace {

constexpr char16_t leftToRightIsolate = 0x2066;
constexpr char16_t popDirectionalIsolate = 0x2069;

bool isBidiControl(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

}  // namespace

QString isolateBidiControls(const QString& text) {
    if (std::none_of(text.cbegin(), text.cend(), isBidiControl))
        return text;
    QString isolated;
    // Each control adds two characters, so the spare 8 covers four of them; with more, the string
    // just grows.
    isolated.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!isBidiControl(c)) {
            isolated += c;
            continue;
        }
        isolated += QChar(leftToRightIsolate);
        isolated += c;
        isolated += QChar(popDirectionalIsolate);
    }
    return isolated;
}

}  // namespace idealoom
