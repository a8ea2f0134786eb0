#pragma once

#include <QString>
#include <stdexcept>

namespace idealoom {

// The loaded SQLite library cannot encrypt; nothing may be read or written through it. what() is
// the text form: "SqlCipherUnavailableException: " and the message.
class SqlCipherUnavailableException : public std::runtime_error {
public:
    static const QString& plainLibraryMessage();

    explicit SqlCipherUnavailableException(const QString& message = plainLibraryMessage());

    const QString& message() const { return message_; }

private:
    QString message_;
};

}  // namespace idealoom
