#pragma once

#include <QList>
#include <QString>
#include <stdexcept>

namespace idealoom {

// One reason why an update record may not be written: the field (lower camel case) and why.
struct IntegrityFailure {
    QString field;
    QString reason;

    bool operator==(const IntegrityFailure&) const = default;
};

// An update record refused before any statement ran; lists every failure at once.
class InvalidDataError : public std::invalid_argument {
public:
    InvalidDataError(const QString& recordText, QList<IntegrityFailure> failures);

    const QList<IntegrityFailure>& failures() const { return failures_; }

private:
    QList<IntegrityFailure> failures_;
};

}  // namespace idealoom
