#pragma once

#include <QString>
#include <stdexcept>

namespace idealoom {

// A failure reported by SQLite (or by reading what it returned), with SQLite's extended result code
// when there is one. The message never holds the statement's text, so no key can leak through it.
class DatabaseError : public std::runtime_error {
public:
    // `systemErrno`: what the operating system answered to SQLite's last file call, when known.
    explicit DatabaseError(const QString& message, int code = 0, int systemErrno = 0);

    int code() const { return code_; }
    int systemErrno() const { return systemErrno_; }
    // SQLite found no room for its pages: a full disk, a quota or a file-size limit.
    bool isDiskFull() const;
    QString message() const { return QString::fromUtf8(what()); }

private:
    int code_;
    int systemErrno_;
};

}  // namespace idealoom
