/*
 * Turns a caught exception into a message that keeps the exception, and throws it again on
 * request.
 */
#include "platform/state/async_value.h"

namespace idealoom::platform {

AsyncError AsyncError::fromException(std::exception_ptr error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so null is answered before the try.
    if (!error)
        return {QStringLiteral("Unknown error"), nullptr};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return {QString::fromUtf8(e.what()), error};
    } catch (...) {
        return {QStringLiteral("Unknown error"), error};
    }
}

void AsyncError::rethrow() const {
    if (exception)
        std::rethrow_exception(exception);
    throw std::runtime_error(message.toStdString());
}

}  // namespace idealoom::platform
