/*
 * Loads or unloads an LM Studio model over a websocket. Both entry points check their arguments,
 * put the frame to send and the reply handling into an exchange, and pass it to withLmsSocket,
 * which checks the address, connects, authenticates and only then runs it. Inside an exchange
 * LmsSocket sends and LmsInbox waits for the first message that passes a test, both over the same
 * session. A connection carries one exchange, so the channel and call ids are fixed at 1 and the
 * reply tests look for that number.
 */
#include "ai/runtime/lms_socket.h"

#include <QJsonDocument>
#include <nlohmann/json.hpp>

#include "ai/models/known_providers.h"
#include "ai/runtime/local_runtime_client.h"
#include "core/logging/logger.h"
#include "core/storage/app_settings_file.h"
#include "platform/net/websocket_session.h"

namespace idealoom {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Names the program in the handshake and doubles as the passkey when the setting holds no string.
const QString kClientIdentifier = QStringLiteral("idealoom");
const QString kPasskeySetting = QStringLiteral("lmstudio_client_passkey");
const QString kClosedText = QStringLiteral("LM Studio socket closed");

QString compact(const OrderedJson& frame) { return QString::fromStdString(frame.dump()); }

// Gives none for anything but a JSON object. Valid JSON of another kind, such as [1], leaves the
// parser without an error, so that case gets its own text.
std::optional<QJsonObject> decode(const QString& frame, QString* error = nullptr) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(frame.toUtf8(), &parseError);
    if (document.isObject())
        return document.object();
    if (error)
        *error = parseError.error == QJsonParseError::NoError ? QStringLiteral("not a JSON object") : parseError.errorString();
    return std::nullopt;
}

// isDouble holds for any JSON number, so 1 and 1.0 both match 1, while a missing member or the
// string "1" does not.
bool isNumber(const QJsonObject& message, const char* member, int value) {
    const QJsonValue field = message.value(QLatin1String(member));
    return field.isDouble() && field.toDouble() == value;
}

// Rethrows the stored exception to find out its type, so the log gets a short kind or type name
// instead of a message.
QString failureType(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::WebSocketError& failure) {
        return platform::webSocketErrorKindName(failure.kind());
    } catch (const std::exception& other) {
        return runtimeTypeName(typeid(other));
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QCoro::Task<QString> clientPasskey() {
    const QJsonObject settings = co_await AppSettingsFile::read();
    const QJsonValue stored = settings.value(kPasskeySetting);
    co_return stored.isString() ? stored.toString() : kClientIdentifier;
}

// The handshake answer is recognised by what it lacks: replies to a call or on a channel carry one
// of these ids.
bool isHandshakeAnswer(const QJsonObject& message) {
    return !message.contains(QStringLiteral("callId")) && !message.contains(QStringLiteral("channelId"));
}

bool isOnChannelOne(const QJsonObject& message) { return isNumber(message, "channelId", 1); }

bool answersCallOne(const QJsonObject& message) { return isNumber(message, "callId", 1); }

// Only a JSON true in "success" counts as accepted; a missing member or the string "true" is a
// refusal.
QCoro::Task<bool> authenticate(LmsSocket& socket, LmsInbox& inbox, QString passkey) {
    socket.send(lms_frames::authenticate(passkey));
    const QJsonObject answer = co_await inbox.next(isHandshakeAnswer);
    co_return answer.value(QStringLiteral("success")) == QJsonValue(true);
}

}  // namespace

namespace lms_frames {

QString authenticate(const QString& passkey) {
    return compact({{"type", "authenticate"},
                    {"authVersion", 1},
                    {"clientIdentifier", kClientIdentifier.toStdString()},
                    {"clientPasskey", passkey.toStdString()}});
}

// The context length travels as one field of one override layer: 8192 becomes {"key":
// "llm.load.contextLength", "value": 8192} inside "fields". The explicit array() calls keep these
// one-element lists arrays in the JSON. The channel id must stay equal to the one isOnChannelOne
// tests.
QString loadModel(const QString& modelKey, std::int64_t contextLength) {
    OrderedJson field{{"key", "llm.load.contextLength"}, {"value", contextLength}};
    OrderedJson layer{{"layerName", "apiOverride"}, {"config", {{"fields", OrderedJson::array({field})}}}};
    return compact({{"type", "channelCreate"},
                    {"endpoint", "loadModel"},
                    {"channelId", 1},
                    {"creationParameter",
                     {{"modelKey", modelKey.toStdString()}, {"loadConfigStack", {{"layers", OrderedJson::array({layer})}}}}}});
}

// The call id must stay equal to the one answersCallOne tests, or the unloader would not recognise
// its reply.
QString unloadModel(const QString& identifier) {
    return compact({{"type", "rpcCall"},
                    {"endpoint", "unloadModel"},
                    {"callId", 1},
                    {"parameter", {{"identifier", identifier.toStdString()}}}});
}

}  // namespace lms_frames

void LmsSocket::send(const QString& frame) { session_.send(frame); }

void LmsSocket::close() { session_.close(); }

LmsInbox::LmsInbox(platform::WebSocketSession& session) : session_(session) {
    // The filter decodes a frame only to judge it and log a bad one; the session keeps the text,
    // which next() decodes again.
    session_.setFrameFilter([](const QString& frame) {
        QString error;
        if (decode(frame, &error))
            return true;
        logDebug(QStringLiteral("[lms-ws] undecodable frame (%1B): %2").arg(frame.size()).arg(error));
        return false;
    });
}

QCoro::Task<QJsonObject> LmsInbox::next(std::function<bool(const QJsonObject&)> test) {
    // Closures are built outside co_await expressions: this compiler destroys such temporaries twice.
    platform::FrameTest frameTest = [test = std::move(test)](const QString& text) {
        const auto message = decode(text);
        return message && test(*message);
    };
    const QString frame = co_await session_.next(std::move(frameTest));
    // Needs no check for none: the session returns a frame only after the test above has decoded
    // it.
    co_return *decode(frame);
}

void LmsInbox::dispose() {
    // Replaces the decoding filter with one that refuses whatever arrives, so nothing more is
    // logged as undecodable either.
    session_.setFrameFilter([](const QString&) { return false; });
}

// Builds a fresh URL from scheme, host and port, so a path, query or user name in the base is not
// carried over. An https base with host box, port 8443 and path /v1 gives wss, box, 8443 and /llm.
// QUrl reports a port that is not named as -1, which must not be set.
std::optional<QUrl> lmStudioLlmSocketUri(const QString& baseUrl) {
    const QUrl base(stripV1Suffix(baseUrl));
    if (!base.isValid() || base.host().isEmpty())
        return std::nullopt;
    QUrl socket;
    socket.setScheme(base.scheme().toLower() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    socket.setHost(base.host());
    if (base.port() != -1)
        socket.setPort(base.port());
    socket.setPath(QStringLiteral("/llm"));
    return socket;
}

QCoro::Task<bool> withLmsSocket(QString baseUrl, std::chrono::milliseconds budget, LmsExchange exchange) {
    // Both address checks come before the passkey is read and before connecting, so a refused base
    // URL causes no traffic.
    if (!isCleartextAllowed(baseUrl)) {
        logWarn(QStringLiteral("[lms-ws] %1 refused: cleartext to a public host").arg(baseUrl));
        co_return false;
    }
    const auto uri = lmStudioLlmSocketUri(baseUrl);
    if (!uri) {
        logWarn(QStringLiteral("[lms-ws] %1 names no host to connect to").arg(baseUrl));
        co_return false;
    }
    QString passkey = co_await clientPasskey();
    QString address = uri->toString();
    // Everything the exchange needs is held by value: after the budget it may still be running.
    std::function<QCoro::Task<bool>(platform::WebSocketSession&)> task =
            [exchange, passkey, address](platform::WebSocketSession& session) -> QCoro::Task<bool> {
                LmsSocket socket(session);
                // The inbox is built before the handshake frame goes out, so its filter is in
                // place when the answer arrives.
                LmsInbox inbox(session);
                if (!co_await authenticate(socket, inbox, passkey)) {
                    logDebug(QStringLiteral("[lms-ws] %1 rejected the handshake").arg(address));
                    inbox.dispose();
                    co_return false;
                }
                // The filter is shut off whether the exchange returns or throws. The rethrow keeps
                // the failure going, so that the outer handler can log its kind and return false.
                try {
                    const bool result = co_await exchange(socket, inbox);
                    inbox.dispose();
                    co_return result;
                } catch (...) {
                    inbox.dispose();
                    throw;
                }
            };
    try {
        // The co_await has to stay inside the try block: the task's exceptions surface where it is
        // awaited.
        co_return co_await platform::withWebSocket(*uri, budget, std::move(task), kClosedText);
    } catch (...) {
        // The cast cuts off fractions, so a budget of 1500 ms is logged as 1s.
        logDebug(QStringLiteral("[lms-ws] %1 exchange gave up after %2s budget: %3")
                     .arg(address)
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(budget).count())
                     .arg(failureType(std::current_exception())));
        co_return false;
    }
}

QCoro::Task<bool> LmStudioSocketLoader::load(QString baseUrl, QString modelKey, std::int64_t contextLength,
                                             std::chrono::milliseconds budget) const {
    if (modelKey.trimmed().isEmpty() || contextLength <= 0)
        co_return false;
    // A coroutine lambda reads its captures from the closure object, so that object must live
    // until the coroutine has finished. The captures are copies, independent of this call's
    // parameters.
    LmsExchange exchange = [modelKey, contextLength](LmsSocket& socket, LmsInbox& inbox) -> QCoro::Task<bool> {
            socket.send(lms_frames::loadModel(modelKey, contextLength));
            for (;;) {
                const QJsonObject message = co_await inbox.next(isOnChannelOne);
                const QString type = message.value(QStringLiteral("type")).toString();
                if (type == QLatin1String("channelError") || type == QLatin1String("channelClose"))
                    co_return false;
                // Messages without an inner object, and inner types other than success and error,
                // do not settle the load, so the loop waits for the next one. If neither comes,
                // the wait ends with the socket closing or the budget running out, which
                // withLmsSocket reports as false.
                const QJsonValue inner = message.value(QStringLiteral("message"));
                if (!inner.isObject())
                    continue;
                const QString innerType = inner.toObject().value(QStringLiteral("type")).toString();
                if (innerType == QLatin1String("success"))
                    co_return true;
                if (innerType == QLatin1String("error"))
                    co_return false;
            }
        };
    co_return co_await withLmsSocket(baseUrl, budget, std::move(exchange));
}

QCoro::Task<bool> LmStudioSocketUnloader::unload(QString baseUrl, QString identifier) const {
    if (identifier.trimmed().isEmpty())
        co_return false;
    LmsExchange exchange = [identifier](LmsSocket& socket, LmsInbox& inbox) -> QCoro::Task<bool> {
        socket.send(lms_frames::unloadModel(identifier));
        // Waits for whatever answers call 1, so an error reply ends the wait at once and gives
        // false instead of using up the budget.
        const QJsonObject answer = co_await inbox.next(answersCallOne);
        co_return answer.value(QStringLiteral("type")).toString() == QLatin1String("rpcResult");
    };
    co_return co_await withLmsSocket(baseUrl, budget_, std::move(exchange));
}

}  // namespace idealoom
