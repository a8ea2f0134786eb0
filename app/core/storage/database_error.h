#pragma once

#include <QString>
#include <stdexcept>

namespace idealoom {

// A failure reported by SQLite (or by reading what it returned), with SQLite's extended result code
// when there is one. The message never holds the statement's text, so no key can leak through it.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QString& message, int code = 0);

    int code() const { return code_; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    int code_;
};

}  // namespace idealoom
