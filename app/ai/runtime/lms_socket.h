#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace idealoom {

namespace platform {
class WebSocketSession;
}

// One open connection to LM Studio's websocket API, as an exchange sees it.
class LmsSocket {
public:
    explicit LmsSocket(platform::WebSocketSession& session) : session_(session) {}
    // One text frame.
    void send(const QString& frame);
    void close();

private:
    platform::WebSocketSession& session_;
};

// The received frames decoded as JSON objects, each handed to the first waiter that wants it and
// kept until asked for otherwise. A frame that is not a JSON object is logged and dropped.
class LmsInbox {
public:
    explicit LmsInbox(platform::WebSocketSession& session);
    // The first kept or arriving message the test accepts; throws "LM Studio socket closed" once
    // the socket has closed and no kept message matches.
    QCoro::Task<QJsonObject> next(std::function<bool(const QJsonObject&)> test);
    // Stops listening: later frames are dropped.
    void dispose();

private:
    platform::WebSocketSession& session_;
};

using LmsExchange = std::function<QCoro::Task<bool>(LmsSocket&, LmsInbox&)>;

// The websocket address for the base URL: ws (wss for https), its host, its port when it names
// one, and the path "/llm"; none when it has no host.
std::optional<QUrl> lmStudioLlmSocketUri(const QString& baseUrl);

// One websocket task: connect, authenticate, run the exchange, close, all within the budget.
// False, never an exception, when anything fails or the budget runs out. The client passkey is
// the setting `lmstudio_client_passkey`, "idealoom" when it is not set.
QCoro::Task<bool> withLmsSocket(QString baseUrl, std::chrono::milliseconds budget, LmsExchange exchange);

// Loads a model at a context length through a load channel.
class LmStudioSocketLoader {
public:
    QCoro::Task<bool> load(QString baseUrl, QString modelKey, std::int64_t contextLength,
                           std::chrono::milliseconds budget) const;
};

// Unloads a model by remote call.
class LmStudioSocketUnloader {
public:
    explicit LmStudioSocketUnloader(std::chrono::milliseconds budget = std::chrono::seconds(8)) : budget_(budget) {}
    QCoro::Task<bool> unload(QString baseUrl, QString identifier) const;

private:
    std::chrono::milliseconds budget_;
};

namespace lms_frames {
// The frames as sent: compact JSON with the members in protocol order.
QString authenticate(const QString& passkey);
QString loadModel(const QString& modelKey, std::int64_t contextLength);
QString unloadModel(const QString& identifier);
}  // namespace lms_frames

}  // namespace idealoom
