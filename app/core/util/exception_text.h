#pragma once

#include <QString>
#include <exception>

namespace idealoom {

// What a caught failure says of itself: its what() for a std::exception, else `otherwise`.
inline QString exceptionText(std::exception_ptr error, const QString& otherwise) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return otherwise;
    }
}

}  // namespace idealoom
