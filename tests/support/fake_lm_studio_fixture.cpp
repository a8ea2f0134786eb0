/*
 * Simulates a model server for tests on one port, with HTTP routes for listing models and
 * streaming chat, and a websocket at /llm that loads and unloads models. Both sides work on one
 * shared state object, so a load made over the websocket shows up in the next HTTP listing. An
 * incoming text frame is recorded, answered by the test's script if there is one or else by the
 * built-in protocol, and the reply is sent at once or after its delay. Setters change that state
 * and take effect from the next request or frame, even on sockets already open.
 */
#include "support/fake_lm_studio_fixture.h"

#include <nlohmann/json.hpp>

#include <QMap>
#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>

namespace idealoom::testing {
namespace {

using nlohmann::ordered_json;

QString frameOf(const ordered_json& value) { return QString::fromStdString(value.dump()); }

// Reduces a model name to its last path segment, lower case, with colons as dashes, so that
// different spellings of one model compare equal: "org/Model:7B" and "model-7b" both give
// "model-7b".
QString normalizedKey(const QString& id) {
    return id.section(QLatin1Char('/'), -1).toLower().replace(QLatin1Char(':'), QLatin1Char('-'));
}

}  // namespace

// State shared by the fixture, its HTTP routes and its websocket handlers. The instances map holds
// a load count per exact model id, and the code that changes a count also updates the model's
// loaded flag, so the two must stay in step.
struct FakeLmStudio::Socket {
    QWebSocketServer server{QStringLiteral("fake-lm-studio"), QWebSocketServer::NonSecureMode};
    QList<FakeLmStudioModel> models;
    QMap<QString, int> instances;
    bool listsLoadedLength = true;
    bool loadsOnDemand = false;
    FakeChatScript chat{{}, {QStringLiteral("Hello"), QStringLiteral(" world")}, {}};
    Auth auth = Auth::accept;
    Load load = Load::success;
    int progressFrames = 2;
    Unload unload = Unload::result;
    FakeSocketScript script;
    QStringList frames;
    int connections = 0;
    QList<QPointer<QWebSocket>> sockets;

    // Picks the protocol answer for one frame. Text that is not a JSON object, or a request not
    // handled here, gets an empty reply, so the client hears nothing.
    FakeSocketReply builtIn(const QString& text) {
        // With exceptions turned off, malformed text yields a discarded value, which the object
        // check below filters out.
        const auto frame = ordered_json::parse(text.toStdString(), nullptr, false);
        if (!frame.is_object())
            return {};
        const std::string type = frame.value("type", "");
        if (type == "authenticate") {
            if (auth == Auth::silent)
                return {};
            ordered_json reply = {{"type", "authenticationResult"}, {"success", auth == Auth::accept}};
            if (auth == Auth::reject)
                reply["error"] = "Invalid passkey";
            return {{frameOf(reply)}};
        }
        if (type == "channelCreate" && frame.value("endpoint", "") == "loadModel")
            return loaded(frame);
        if (type == "rpcCall" && frame.value("endpoint", "") == "unloadModel")
            return unloaded(frame);
        return {};
    }

    // Answers a load request on the channel id the client chose, which is echoed in each frame so
    // the client can match it. Progress frames come first whatever the outcome, so even a dropped
    // or silent load shows progress before it ends or stalls.
    FakeSocketReply loaded(const ordered_json& frame) {
        const auto channel = frame.value("channelId", ordered_json(0));
        FakeSocketReply reply;
        for (int i = 0; i < progressFrames; ++i) {
            // Dividing by one more than the frame count keeps progress below 1: two frames report
            // 1/3 and 2/3, and completion is told only by the success message.
            reply.frames.append(frameOf({{"type", "channelSend"},
                                         {"channelId", channel},
                                         {"message", {{"type", "progress"}, {"progress", double(i + 1) / (progressFrames + 1)}}}}));
        }
        switch (load) {
        case Load::success: {
            const auto parameter = frame.value("creationParameter", ordered_json::object());
            const QString key = QString::fromStdString(parameter.value("modelKey", ""));
            std::optional<int> length;
            // The at() calls throw when a level of the load configuration is missing or the value
            // has the wrong type. That is tolerated: the load still succeeds, with the length left
            // unset unless an earlier field had already given it.
            try {
                for (const auto& field : parameter.at("loadConfigStack").at("layers").at(0).at("config").at("fields")) {
                    if (field.value("key", "") == "llm.load.contextLength")
                        length = field.at("value").get<int>();
                }
            } catch (const ordered_json::exception&) {
            }
            // A repeated load adds another instance and overwrites the context length, clearing it
            // when the new request names none. A key that matches no model changes nothing, yet
            // success is still reported.
            for (auto& model : models) {
                if (normalizedKey(model.id) == normalizedKey(key)) {
                    model.loaded = true;
                    model.loadedContextLength = length;
                    ++instances[model.id];
                }
            }
            reply.frames.append(frameOf({{"type", "channelSend"},
                                         {"channelId", channel},
                                         {"message", {{"type", "success"}, {"info", {{"modelKey", key.toStdString()}}}}}}));
            break;
        }
        case Load::error:
            reply.frames.append(frameOf({{"type", "channelSend"},
                                         {"channelId", channel},
                                         {"message", {{"type", "error"}, {"error", {{"title", "Failed to load"}}}}}}));
            break;
        case Load::channelError:
            reply.frames.append(
                frameOf({{"type", "channelError"}, {"channelId", channel}, {"error", {{"title", "Load failed"}}}}));
            break;
        case Load::channelClose:
            reply.frames.append(frameOf({{"type", "channelClose"}, {"channelId", channel}}));
            break;
        case Load::drop:
            reply.closeAfter = true;
            break;
        case Load::silent:
            break;
        }
        return reply;
    }

    // Answers an unload request under its own call id. The identifier must equal a model id
    // exactly, unlike the loose match used when loading.
    FakeSocketReply unloaded(const ordered_json& frame) {
        const auto call = frame.value("callId", ordered_json(0));
        const QString identifier =
            QString::fromStdString(frame.value("parameter", ordered_json::object()).value("identifier", ""));
        switch (unload) {
        case Unload::result:
            for (auto& model : models) {
                if (model.id == identifier) {
                    // Each unload removes one instance: after two loads the first unload leaves 1
                    // and the model stays loaded, the second leaves 0 and clears its length. The
                    // floor at 0 absorbs surplus unloads.
                    int& left = instances[model.id];
                    left = std::max(0, left - 1);
                    model.loaded = left > 0;
                    if (!model.loaded)
                        model.loadedContextLength.reset();
                }
            }
            return {{frameOf({{"type", "rpcResult"}, {"callId", call}, {"result", nullptr}})}};
        case Unload::error:
            return {{frameOf({{"type", "rpcError"}, {"callId", call}, {"error", {{"title", "No model found"}}}})}};
        case Unload::drop: return {{}, {}, true};
        case Unload::silent: return {};
        }
        return {};
    }

    // Takes over the connections whose handshake is done. The list keeps guarded pointers, because
    // each socket deletes itself after disconnecting and its entry then turns null; the connection
    // count never goes down.
    void accept() {
        while (QWebSocket* socket = server.nextPendingConnection()) {
            ++connections;
            sockets.append(socket);
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this, socket](const QString& text) {
                // Recorded before the reply goes out, so a frame the client has an answer to is
                // already in the list.
                frames.append(text);
                // A script replaces the built-in protocol completely, so model state does not
                // change through the websocket while one is set.
                const FakeSocketReply reply = script ? script(text) : builtIn(text);
                respond(socket, reply);
            });
        }
    }

    static void respond(QWebSocket* socket, const FakeSocketReply& reply) {
        // Holds its own copy of the reply and a guarded pointer, since a delayed send runs after
        // the caller's reply is gone and perhaps after the socket is too.
        auto send = [socket = QPointer<QWebSocket>(socket), reply] {
            if (!socket)
                return;
            for (const auto& frame : reply.frames)
                socket->sendTextMessage(frame);
            if (reply.closeAfter) {
                // Flushing first pushes out the frames just queued; abort then cuts the connection
                // without a closing handshake.
                socket->flush();
                socket->abort();
            }
        };
        if (reply.delay.count() > 0)
            QTimer::singleShot(reply.delay, socket, send);
        else
            send();
    }
};

// The handlers below capture the shared pointer rather than the fixture, so the state lives as
// long as any of them does.
FakeLmStudio::FakeLmStudio() : socket_(std::make_shared<Socket>()) {
    const auto socket = socket_;
    QObject::connect(&socket->server, &QWebSocketServer::newConnection, this, [socket] { socket->accept(); });
    onUpgrade("/llm", [socket](QTcpSocket* tcp) {
        // The websocket server does not listen itself: it performs the handshake on a connection
        // the HTTP fake accepted, then emits newConnection, which leads to accept().
        socket->server.handleConnection(tcp);
        // The handshake is already waiting in the socket's buffer.
        if (tcp->bytesAvailable() > 0)
            QMetaObject::invokeMethod(tcp, &QTcpSocket::readyRead, Qt::QueuedConnection);
    });
    on("GET", "/api/v0/models", [socket](const RecordedRequest&) {
        ordered_json data = ordered_json::array();
        for (const auto& model : socket->models) {
            ordered_json entry = {{"id", model.id.toStdString()},
                                  {"object", "model"},
                                  {"type", "llm"},
                                  {"state", model.loaded ? "loaded" : "not-loaded"},
                                  {"max_context_length", model.maxContextLength}};
            // The length is listed only for a loaded model whose load gave one, and only while the
            // test wants it reported.
            if (model.loaded && model.loadedContextLength && socket->listsLoadedLength)
                entry["loaded_context_length"] = *model.loadedContextLength;
            data.push_back(entry);
        }
        return FakeReply::json(QByteArray::fromStdString(ordered_json{{"object", "list"}, {"data", data}}.dump()));
    });
    on("GET", "/v1/models", [socket](const RecordedRequest&) {
        ordered_json data = ordered_json::array();
        for (const auto& model : socket->models)
            data.push_back({{"id", model.id.toStdString()}, {"object", "model"}, {"owned_by", "organization_owner"}});
        return FakeReply::json(QByteArray::fromStdString(ordered_json{{"object", "list"}, {"data", data}}.dump()));
    });
    on("POST", "/v1/chat/completions", [socket](const RecordedRequest& request) {
        // Loads the requested model as a side effect of chatting, with a fixed length of 4096, but
        // only if its id matches exactly and no instance exists. The chat reply below is the same
        // either way.
        if (socket->loadsOnDemand) {
            const auto body = ordered_json::parse(request.body.toStdString(), nullptr, false);
            const QString wanted = QString::fromStdString(body.is_object() ? body.value("model", "") : "");
            for (auto& model : socket->models) {
                if (model.id == wanted && socket->instances.value(model.id) == 0) {
                    socket->instances[model.id] = 1;
                    model.loaded = true;
                    model.loadedContextLength = 4096;
                }
            }
        }
        // Reasoning tokens are streamed before content, one event per token, and the end marker
        // comes last. The default script gives three events: "Hello", " world" and the marker.
        QList<QByteArray> payloads;
        for (const auto& token : socket->chat.reasoning)
            payloads.append(FakeOllama::completionDelta({}, token));
        for (const auto& token : socket->chat.content)
            payloads.append(FakeOllama::completionDelta(token));
        payloads.append("[DONE]");
        return FakeReply::sse(payloads, socket->chat.gap);
    });
}

FakeLmStudio::~FakeLmStudio() {
    for (const auto& socket : socket_->sockets) {
        if (socket)
            socket->abort();
    }
}

QString FakeLmStudio::openAiBaseUrl() const { return baseUrl() + QStringLiteral("/v1"); }

QString FakeLmStudio::socketUrl() const { return QStringLiteral("ws://127.0.0.1:%1/llm").arg(port()); }

// Starts the counts afresh, 1 for a model given as loaded and 0 otherwise, so counts from earlier
// loads do not carry over.
void FakeLmStudio::setModels(QList<FakeLmStudioModel> models) {
    socket_->models = std::move(models);
    socket_->instances.clear();
    for (const auto& model : socket_->models) socket_->instances[model.id] = model.loaded ? 1 : 0;
}

int FakeLmStudio::instancesOf(const QString& id) const {
    return socket_->instances.value(id);
}

void FakeLmStudio::setListsLoadedContextLength(bool lists) {
    socket_->listsLoadedLength = lists;
}

// Puts an error body with status 200 on the listing route, so a client can notice the absent
// endpoint only from the body, not from the status.
void FakeLmStudio::dropNativeInventory() {
    on("GET", "/api/v0/models",
       FakeReply::json(
           R"({"error":"Unexpected endpoint or method. (GET /api/v0/models). Returning 200 anyway"})"));
}

void FakeLmStudio::setLoadsOnDemand(bool loads) {
    socket_->loadsOnDemand = loads;
}

QList<FakeLmStudioModel> FakeLmStudio::models() const { return socket_->models; }

void FakeLmStudio::setChat(FakeChatScript script) { socket_->chat = std::move(script); }

void FakeLmStudio::setAuth(Auth outcome) { socket_->auth = outcome; }

// The frame count applies to every outcome; 0 sends the outcome with no progress before it.
void FakeLmStudio::setLoad(Load outcome, int progressFrames) {
    socket_->load = outcome;
    socket_->progressFrames = progressFrames;
}

void FakeLmStudio::setUnload(Unload outcome) { socket_->unload = outcome; }

// An empty function brings the built-in protocol back.
void FakeLmStudio::setSocketScript(FakeSocketScript script) { socket_->script = std::move(script); }

QStringList FakeLmStudio::socketFrames() const { return socket_->frames; }

int FakeLmStudio::socketConnections() const { return socket_->connections; }

// Checks the state as well as the pointer, because a disconnected socket still exists until its
// deferred deletion runs.
int FakeLmStudio::openSockets() const {
    int open = 0;
    for (const auto& socket : socket_->sockets) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

// Runs the event loop so the fake can receive while the test waits. The count is a total over all
// sockets since construction: with 3 frames already recorded, waiting for one more means passing
// 4. Returns false when time runs out first.
bool FakeLmStudio::waitForSocketFrames(int count, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor([&] { return socket_->frames.size() >= count; }, int(timeout.count()));
}

}  // namespace idealoom::testing
