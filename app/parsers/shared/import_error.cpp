/*
 * Stores the message as UTF-8 in std::runtime_error, from which message() decodes it again.
 */
#include "parsers/shared/import_error.h"

namespace idealoom {

ImportError::ImportError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString()), kind_(kind) {}

}  // namespace idealoom
