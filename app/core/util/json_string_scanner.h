#pragma once

#include <QChar>

namespace idealoom {

// Follows a JSON text one character at a time and tells which characters belong to a string
// literal, so that a scan for braces and brackets passes over the ones a value quotes. Only
// quotes and backslashes count, so text that is not valid JSON (comments, a reply cut off in
// the middle) is followed just as well.
class JsonStringScanner {
public:
    // True for the quotes of a string literal and everything between them.
    constexpr bool quoted(char c) noexcept { return step(static_cast<unsigned char>(c)); }
    constexpr bool quoted(QChar c) noexcept { return step(c.unicode()); }

private:
    constexpr bool step(char16_t c) noexcept {
        if (inString_) {
            if (escaped_)
                escaped_ = false;
            else if (c == u'\\')
                escaped_ = true;
            else if (c == u'"')
                inString_ = false;
            return true;
        }
        inString_ = c == u'"';
        return inString_;
    }

    bool inString_ = false;
    bool escaped_ = false;
};

}  // namespace idealoom
