/*
 * Answers each route from one shared State: the constructor registers a handler for every
 * endpoint, and the setters only change the State. Handlers read it when a request arrives, so a
 * setter affects the requests that follow, with no need to register anything again. Control also
 * flows back, since an evicting /api/generate removes entries that /api/ps and resident() then no
 * longer show. Both chat endpoints render the same script, one as NDJSON lines and the other as
 * completion payloads.
 */
#include "support/fake_ollama_fixture.h"

#include <nlohmann/json.hpp>

#include <QMap>

namespace idealoom::testing {
namespace {

using nlohmann::ordered_json;

// Without an indent argument the JSON comes out on one line, with newlines inside strings escaped.
// The streamed replies need this, as a line break ends an NDJSON record.
QByteArray dump(const ordered_json& value) { return QByteArray::fromStdString(value.dump()); }

ordered_json parsedBody(const RecordedRequest& request) {
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object.
    // Handlers therefore get an empty object for it and can call find() without further checks.
    auto body = ordered_json::parse(request.body.toStdString(), nullptr, false);
    return body.is_object() ? body : ordered_json::object();
}

// A missing key and a value that is not a string both give a null QString, so callers can't tell
// them apart.
QString text(const ordered_json& value, const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

}  // namespace

struct FakeOllama::State {
    QList<FakeOllamaModel> models;
    QList<FakeOllamaResident> resident;
    // Raw JSON text by model name, put into the /api/show reply as it stands.
    QMap<QString, QByteArray> modelInfo;
    // The space belongs to the second token: tokens are joined with nothing between them, so this
    // reads "Hello world".
    FakeChatScript chat{{}, {QStringLiteral("Hello"), QStringLiteral(" world")}, {}};
    QList<QByteArray> pullLines{
        R"({"status":"pulling manifest"})",
        R"({"status":"downloading","digest":"sha256:aa11","total":1000,"completed":400})",
        R"({"status":"downloading","digest":"sha256:aa11","total":1000,"completed":1000})",
        R"({"status":"verifying sha256 digest"})",
        R"({"status":"success"})",
    };
    std::chrono::milliseconds pullGap{0};
};

FakeOllama::FakeOllama() : state_(std::make_shared<State>()) {
    // The handlers capture this shared pointer rather than the object. The member state_ is
    // destroyed before the base class, and their own reference keeps the State alive until the
    // handlers go.
    const auto state = state_;
    on("GET", "/api/tags", [state](const RecordedRequest&) {
        ordered_json models = ordered_json::array();
        for (const auto& model : state->models) {
            models.push_back({{"name", model.name.toStdString()},
                              {"model", model.name.toStdString()},
                              {"size", model.size}});
        }
        return FakeReply::json(dump({{"models", models}}));
    });
    on("GET", "/api/ps", [state](const RecordedRequest&) {
        ordered_json models = ordered_json::array();
        for (const auto& model : state->resident) {
            models.push_back({{"name", model.name.toStdString()},
                              {"model", model.name.toStdString()},
                              {"size", model.size},
                              {"size_vram", model.sizeVram},
                              {"context_length", model.contextLength}});
        }
        return FakeReply::json(dump({{"models", models}}));
    });
    on("POST", "/api/show", [state](const RecordedRequest& request) {
        const QString model = text(parsedBody(request), "model");
        // Checked first because value() would return empty bytes for an unknown model, and the
        // reply below would not be valid JSON.
        if (!state->modelInfo.contains(model))
            return FakeReply::json(dump({{"error", "model '" + model.toStdString() + "' not found"}}), 404);
        // The stored text is spliced in unparsed, so setModelInfo() must be given a complete JSON
        // value: {"n":1} yields {"model_info":{"n":1}}.
        return FakeReply::json(R"({"model_info":)" + state->modelInfo.value(model) + "}");
    });
    on("POST", "/api/generate", [state](const RecordedRequest& request) {
        const ordered_json body = parsedBody(request);
        const QString model = text(body, "model");
        const auto keepAlive = body.find("keep_alive");
        // Only a numeric zero evicts, whether written 0 or 0.0. A missing keep_alive, or a string
        // such as "0" or "5m", leaves the model resident.
        const bool evict = keepAlive != body.end() && keepAlive->is_number() && keepAlive->get<double>() == 0;
        // Names must match exactly. Evicting a model that is not resident removes nothing, yet the
        // reply still gives "unload" as its reason.
        if (evict)
            state->resident.removeIf([&](const FakeOllamaResident& r) { return r.name == model; });
        return FakeReply::json(dump({{"model", model.toStdString()},
                                     {"response", ""},
                                     {"done", true},
                                     {"done_reason", evict ? "unload" : "stop"}}));
    });
    on("POST", "/api/pull", [state](const RecordedRequest&) { return FakeReply::ndjson(state->pullLines, state->pullGap); });
    on("POST", "/api/chat", [state](const RecordedRequest&) {
        QList<QByteArray> lines;
        // Reasoning goes first, each token in a line of its own with empty content. With the
        // default script there is none, so the reply is three lines: "Hello", " world" and the
        // closing one.
        for (const auto& token : state->chat.reasoning)
            lines.append(chatLine({}, token));
        for (const auto& token : state->chat.content)
            lines.append(chatLine(token));
        lines.append(chatLine({}, {}, true));
        return FakeReply::ndjson(lines, state->chat.gap);
    });
    on("GET", "/v1/models", [state](const RecordedRequest&) {
        ordered_json data = ordered_json::array();
        for (const auto& model : state->models)
            data.push_back({{"id", model.name.toStdString()}, {"object", "model"}, {"owned_by", "library"}});
        return FakeReply::json(dump({{"object", "list"}, {"data", data}}));
    });
    on("POST", "/v1/chat/completions", [state](const RecordedRequest& request) {
        const ordered_json body = parsedBody(request);
        const auto stream = body.find("stream");
        // Streaming needs a boolean true. If the field is missing, false or of another type, the
        // client gets one plain JSON reply, which carries the joined answer but leaves the
        // reasoning out.
        if (stream == body.end() || !stream->is_boolean() || !stream->get<bool>()) {
            const QString answer = state->chat.content.join(QString());
            return FakeReply::json(dump(
                {{"object", "chat.completion"},
                 {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", answer.toStdString()}}}}}}}));
        }
        QList<QByteArray> payloads;
        for (const auto& token : state->chat.reasoning)
            payloads.append(completionDelta({}, token));
        for (const auto& token : state->chat.content)
            payloads.append(completionDelta(token));
        // This end marker is not JSON. It is the stream's only sign of completion, because
        // completionDelta() leaves finish_reason null in every payload.
        payloads.append("[DONE]");
        return FakeReply::sse(payloads, state->chat.gap);
    });
}

QString FakeOllama::openAiBaseUrl() const { return baseUrl() + QStringLiteral("/v1"); }

void FakeOllama::setModels(QList<FakeOllamaModel> models) { state_->models = std::move(models); }

void FakeOllama::setResident(QList<FakeOllamaResident> models) { state_->resident = std::move(models); }

// A copy of the present list, evictions included, so a test can check here that an unload request
// took effect.
QList<FakeOllamaResident> FakeOllama::resident() const { return state_->resident; }

void FakeOllama::setModelInfo(const QString& model, QByteArray modelInfoJson) {
    state_->modelInfo.insert(model, std::move(modelInfoJson));
}

void FakeOllama::setChat(FakeChatScript script) { state_->chat = std::move(script); }

// Sets both values together: leaving out the gap puts it back to zero rather than keeping the
// earlier one.
void FakeOllama::setPullLines(QList<QByteArray> lines, std::chrono::milliseconds gap) {
    state_->pullLines = std::move(lines);
    state_->pullGap = gap;
}

// The content key is written even when empty, whereas thinking appears only with text and
// done_reason only on the closing line.
QByteArray FakeOllama::chatLine(const QString& content, const QString& thinking, bool done) {
    ordered_json message = {{"role", "assistant"}, {"content", content.toStdString()}};
    if (!thinking.isEmpty())
        message["thinking"] = thinking.toStdString();
    ordered_json line = {{"model", "fake"}, {"created_at", "2024-01-01T00:00:00Z"}, {"message", message}, {"done", done}};
    if (done)
        line["done_reason"] = "stop";
    return dump(line);
}

QByteArray FakeOllama::completionDelta(const QString& content, const QString& reasoning) {
    // Starts as an explicit object because a default-made JSON value is null; with both texts
    // empty the delta is then {} and not null.
    ordered_json delta = ordered_json::object();
    if (!reasoning.isEmpty())
        delta["reasoning_content"] = reasoning.toStdString();
    if (!content.isEmpty())
        delta["content"] = content.toStdString();
    return dump({{"id", "chatcmpl-fake"},
                 {"object", "chat.completion.chunk"},
                 {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}}}});
}

}  // namespace idealoom::testing
