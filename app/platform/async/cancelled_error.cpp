// Apart from the token, so that code which only throws the error (the readers) links without it.
#include "platform/async/cancel_token.h"

namespace idealoom::platform {

CancelledError::CancelledError(QString reason)
    : std::runtime_error("cancelled: " + reason.toStdString()), reason_(std::move(reason)) {}

}  // namespace idealoom::platform
