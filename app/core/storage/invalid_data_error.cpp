/*
 * Turns a list of failures into an exception whose text has one line for each, and keeps the list
 * itself.
 */
#include "core/storage/invalid_data_error.h"

namespace idealoom {
namespace {

std::string describe(const QString& recordText, const QList<IntegrityFailure>& failures) {
    QString text = recordText + QStringLiteral(" cannot be used for that because:");
    for (const IntegrityFailure& failure : failures)
        text += u'\n' + failure.field + QStringLiteral(": ") + failure.reason;
    return text.toStdString();
}

}  // namespace

// The base is built first, so describe reads the list before it is moved.
InvalidDataError::InvalidDataError(const QString& recordText, QList<IntegrityFailure> failures)
    : std::invalid_argument(describe(recordText, failures)), failures_(std::move(failures)) {}

}  // namespace idealoom
