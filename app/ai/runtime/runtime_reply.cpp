/*
 * Turns runtime replies and failures into plain values: input of the wrong shape gives an empty
 * optional, and a captured exception becomes log text.
 */
#include "ai/runtime/runtime_reply.h"

#include <QJsonDocument>
#include <cmath>

#include "core/full_version.h"
#include "core/logging/logger.h"
#include "platform/net/http_failure.h"

namespace idealoom::runtime_reply {

QByteArray userAgent() {
    return "Idealoom/" + currentPackageInfo().version.toUtf8();
}

std::optional<QJsonObject> jsonObjectOf(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<std::int64_t> integerOf(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    // Cuts toward zero: 7.9 gives 7 and -7.9 gives -7.
    return static_cast<std::int64_t>(std::trunc(value.toDouble()));
}

QString why(std::exception_ptr error) {
    // Rethrowing is how the type behind the pointer is found, so error must hold an exception;
    // null is not allowed.
    try {
        std::rethrow_exception(error);
    } catch (const platform::HttpFailure& failure) {
        return (platform::httpFailureKindName(failure.kind()) + QLatin1Char(' ') + failure.message()).trimmed();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace idealoom::runtime_reply
