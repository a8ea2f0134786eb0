#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "support/fake_http_server_fixture.h"
#include "support/fake_ollama_fixture.h"

namespace idealoom::testing {

// An entry of LM Studio's model inventory.
struct FakeLmStudioModel {
    QString id;
    bool loaded = false;
    std::optional<int> loadedContextLength;
    int maxContextLength = 32768;
};

// What the fake's /llm websocket sends back for one received frame, and whether it then closes.
struct FakeSocketReply {
    QStringList frames;  // written as text frames, in order (any text: malformed frames too)
    std::chrono::milliseconds delay{0};
    bool closeAfter = false;
};

using FakeSocketScript = std::function<FakeSocketReply(const QString& frame)>;

// LM Studio's HTTP inventory and chat, and its /llm websocket, on one port like the real server:
// GET /api/v0/models (with "state" and context lengths), GET /v1/models (ids only),
// POST /v1/chat/completions (server-sent events), and at /llm: "authenticate", "channelCreate" of
// "loadModel" (progress on the channel, then a "success" message) and "rpcCall" of "unloadModel"
// (answered with "rpcResult"); loads and unloads change the inventory.
class FakeLmStudio : public FakeHttpServer {
public:
    enum class Auth { accept, reject, silent };
    enum class Load { success, error, channelError, channelClose, drop, silent };
    enum class Unload { result, error, silent, drop };

    FakeLmStudio();
    ~FakeLmStudio() override;

    QString openAiBaseUrl() const;  // baseUrl() + "/v1"
    QString socketUrl() const;      // "ws://127.0.0.1:<port>/llm"

    void setModels(QList<FakeLmStudioModel> models);
    QList<FakeLmStudioModel> models() const;
    // Like LM Studio, every load starts one more instance of the model, and an unload ends one.
    int instancesOf(const QString& id) const;
    // When false, /api/v0/models leaves "loaded_context_length" out, as LM Studio's own example does.
    void setListsLoadedContextLength(bool lists);
    // A build without the native REST inventory: /api/v0/models answers LM Studio's "Unexpected
    // endpoint" (with status 200, as LM Studio does), and only /v1/models lists.
    void dropNativeInventory();
    // Like LM Studio's just-in-time loading, a chat or test completion for a model with no
    // instance loads one, at its default length of 4096.
    void setLoadsOnDemand(bool loads);
    void setChat(FakeChatScript script);

    void setAuth(Auth outcome);
    // A load sends `progressFrames` progress messages on its channel before its outcome.
    void setLoad(Load outcome, int progressFrames = 2);
    void setUnload(Unload outcome);
    // Replaces the built-in socket behaviour for every later frame.
    void setSocketScript(FakeSocketScript script);

    QStringList socketFrames() const;  // every text frame received, in order
    int socketConnections() const;     // websocket connections accepted so far
    int openSockets() const;
    bool waitForSocketFrames(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    struct Socket;
    std::shared_ptr<Socket> socket_;
};

}  // namespace idealoom::testing
