#pragma once

#include <QString>
#include <string>

namespace idealoom::testing {

// Test texts are written in UTF-8 source; these read them as the program's strings and back.
inline QString q(const char* text) {
    return QString::fromUtf8(text);
}
inline std::string s(const QString& text) {
    return text.toStdString();
}

}  // namespace idealoom::testing
