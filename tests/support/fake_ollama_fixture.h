#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "support/fake_http_server_fixture.h"

namespace idealoom::testing {

// A model Ollama holds on disk (/api/tags).
struct FakeOllamaModel {
    QString name;
    qint64 size = 0;
};

// A model Ollama holds in memory (/api/ps).
struct FakeOllamaResident {
    QString name;
    qint64 contextLength = 4096;
    qint64 size = 0;
    qint64 sizeVram = 0;
};

// A streamed reply of the fake: answer tokens, then reasoning tokens come first when given.
struct FakeChatScript {
    QStringList reasoning;
    QStringList content;
    std::chrono::milliseconds gap{0};  // between frames
};

// Ollama's native API and its OpenAI-compatible endpoints, answering from the models it is given:
// GET /api/tags, GET /api/ps, POST /api/show, POST /api/chat (NDJSON), POST /api/pull (NDJSON),
// POST /api/generate (keep_alive 0 evicts the model and answers "done": true), GET /v1/models and
// POST /v1/chat/completions (server-sent events when "stream" is true). Any route can be replaced
// with on()/once() for any status, body, delay or drop.
class FakeOllama : public FakeHttpServer {
public:
    FakeOllama();

    QString openAiBaseUrl() const;  // baseUrl() + "/v1"

    void setModels(QList<FakeOllamaModel> models);
    void setResident(QList<FakeOllamaResident> models);
    QList<FakeOllamaResident> resident() const;
    // The "model_info" object (JSON text) /api/show answers for a model; other models get a 404.
    void setModelInfo(const QString& model, QByteArray modelInfoJson);
    // The reply of both chat endpoints.
    void setChat(FakeChatScript script);
    // The NDJSON lines /api/pull answers with (default: manifest, two progress steps, "success").
    void setPullLines(QList<QByteArray> lines, std::chrono::milliseconds gap = {});

    // One /api/chat line: {"model":…,"message":{"role":"assistant","content":…[,"thinking":…]},"done":…}.
    static QByteArray chatLine(const QString& content, const QString& thinking = {}, bool done = false);
    // One /v1/chat/completions payload with a "choices"[0]."delta" of content and reasoning_content.
    static QByteArray completionDelta(const QString& content, const QString& reasoning = {});

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace idealoom::testing
