#include "core/storage/database_error.h"

namespace idealoom {

DatabaseError::DatabaseError(const QString& message, int code)
    : std::runtime_error(message.toStdString()), code_(code) {}

}  // namespace idealoom
