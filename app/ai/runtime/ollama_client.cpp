/*
 * Talks to an Ollama server over HTTP: lists installed and resident models, reads model details,
 * evicts a model and streams a download. Methods that contact the server first refuse a base URL
 * that isCleartextAllowed rejects, then send what requestFor builds for the operation, with its
 * path, time budgets and body limit. The probing methods turn failures into false, empty or none
 * and log the reason; pullModel instead yields items and can end in an exception. The one state
 * kept between calls, besides the HTTP client, is a table of context lengths already learned.
 */
#include "ai/runtime/ollama_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ai/models/known_providers.h"
#include "ai/runtime/runtime_reply.h"
#include "core/logging/logger.h"
#include "platform/net/http_failure.h"
#include "platform/net/line_reader.h"

namespace idealoom {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using runtime_reply::integerOf;
using runtime_reply::jsonObjectOf;
using runtime_reply::why;

QByteArray jsonBody(const nlohmann::ordered_json& body) { return QByteArray::fromStdString(body.dump()); }

// An entry's model id: "name", or "model" when "name" is absent or null.
std::optional<QString> modelIdOf(const QJsonObject& entry) {
    // A name that is present but not a string, such as 7, gives none; "model" is not tried in that
    // case.
    const QJsonValue name = entry.value(QStringLiteral("name"));
    const QJsonValue id = name.isUndefined() || name.isNull() ? entry.value(QStringLiteral("model")) : name;
    if (!id.isString())
        return std::nullopt;
    return id.toString();
}

// A missing "models" member, or one that is not an array, gives an empty list, because toArray()
// then returns an empty array. Elements that are not objects are skipped.
QList<QJsonObject> entriesOf(const QJsonObject& reply) {
    QList<QJsonObject> entries;
    for (const QJsonValue& entry : reply.value(QStringLiteral("models")).toArray()) {
        if (entry.isObject())
            entries << entry.toObject();
    }
    return entries;
}

using OrderedJson = nlohmann::ordered_json;

// The first entry of "model_info", in reply order, named `name` or "<architecture>.<name>" whose
// value is a number (QJsonObject would sort the members, so the raw reply is walked).
std::optional<std::int64_t> architectureInt(const OrderedJson& info, const std::string& name) {
    // The leading dot makes the match end on a whole part of the key: for "context_length",
    // "llama.context_length" matches and "llama.max_context_length" does not. The size test
    // demands some text before the dot.
    const std::string suffix = "." + name;
    for (const auto& [key, value] : info.items()) {
        const bool named = key == name || (key.size() > suffix.size() && key.ends_with(suffix));
        // A matching key whose value is null or an array is passed over and the search goes on.
        // Fractions are cut towards zero, so 4096.9 gives 4096.
        if (named && value.is_number())
            return static_cast<std::int64_t>(std::trunc(value.get<double>()));
    }
    return std::nullopt;
}

std::optional<OrderedJson> modelInfoOf(const QByteArray& body) {
    // The last argument turns parse exceptions off; a malformed body comes back as a discarded
    // value, which the next test catches.
    auto parsed = OrderedJson::parse(body.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    const auto info = parsed.find("model_info");
    if (info == parsed.end() || !info->is_object())
        return std::nullopt;
    // Returns a copy, since the parsed document ends with this function.
    return *info;
}

// Only a JSON true counts; a body that is not an object, a missing member or the string "true" all
// give false.
bool reportsDone(const QByteArray& body) {
    const auto reply = jsonObjectOf(body);
    return reply && reply->value(QStringLiteral("done")) == QJsonValue(true);
}

QString refusedMessage(const QString& baseUrl) {
    return QStringLiteral("Refusing to send a model download in clear text to a public host (%1); use https or an "
                          "address on your own network.")
        .arg(baseUrl);
}

}  // namespace

platform::HttpClient localRuntimeHttpClient() {
    platform::HttpClient::Options options;
    options.headers = {{"User-Agent", runtime_reply::userAgent()}};
    options.budgets.connect = seconds(5);
    // The client's methods test only the base URL, so the same rule is given to the redirect
    // handling, which applies it to the address of a hop.
    options.redirects.cleartextAllowed = [](const QUrl& hop) { return isCleartextAllowed(hop.toString()); };
    return platform::HttpClient(std::move(options));
}

OllamaClient::OllamaClient(platform::HttpClient http) : http_(std::move(http)) {}

// Adds the body limit to the request for the operation. A download gets none here, because its
// reply is a long stream read line by line. An operation not named in the first test falls under
// the small limit, so a new one with a large reply has to be added there.
platform::HttpRequest OllamaClient::requestFor(OllamaOperation operation, const QString& baseUrl, const QString& model) {
    platform::HttpRequest request = unboundedRequestFor(operation, baseUrl, model);
    // What is read whole is read within a bound: a model list or a model's details, else a small answer.
    if (operation == OllamaOperation::isReachable || operation == OllamaOperation::hasModel ||
        operation == OllamaOperation::installedSizes || operation == OllamaOperation::kvBytesPerToken)
        request.bodyLimit = runtime_reply::modelListBodyLimit;
    else if (operation != OllamaOperation::pullModel)
        request.bodyLimit = runtime_reply::smallReplyBodyLimit;
    return request;
}

platform::HttpRequest OllamaClient::unboundedRequestFor(OllamaOperation operation, const QString& baseUrl,
                                                        const QString& model) {
    // Ollama's own paths start at the root: a base ending in "/v1/" must lead to "/api/tags", not
    // "/v1/api/tags".
    const QString root = stripV1Suffix(baseUrl);
    const auto get = [&](const char* path, milliseconds receive) {
        auto request = platform::HttpRequest::get(root + QLatin1String(path));
        request.budgets.receive = receive;
        return request;
    };
    switch (operation) {
    // Asks for the same list as the next two operations but waits 3 seconds instead of 10, so a
    // reachability check gives up sooner.
    case OllamaOperation::isReachable: return get("/api/tags", seconds(3));
    case OllamaOperation::hasModel:
    case OllamaOperation::installedSizes: return get("/api/tags", seconds(10));
    case OllamaOperation::loadedModels:
    case OllamaOperation::residentModel: return get("/api/ps", seconds(5));
    // Serves maxContextLength as well, which reads another member of the same reply.
    case OllamaOperation::kvBytesPerToken: {
        auto request = platform::HttpRequest::postJson(root + QStringLiteral("/api/show"), jsonBody({{"model", model.toStdString()}}));
        request.budgets.receive = seconds(10);
        return request;
    }
    case OllamaOperation::unloadModel: {
        // A keep-alive of zero seconds evicts the model.
        auto request = platform::HttpRequest::postJson(
            root + QStringLiteral("/api/generate"),
            jsonBody({{"model", model.toStdString()}, {"prompt", ""}, {"keep_alive", 0}, {"stream", false}}));
        // With "stream" false the answer is one JSON object, which reportsDone can read in one go.
        request.budgets.send = seconds(5);
        request.budgets.receive = seconds(15);
        return request;
    }
    case OllamaOperation::pullModel: {
        // With "stream" true the server sends one JSON object per line, the form pullModel reads.
        auto request = platform::HttpRequest::postJson(root + QStringLiteral("/api/pull"),
                                                       jsonBody({{"name", model.toStdString()}, {"stream", true}}));
        request.budgets.send = seconds(30);
        // 7200 seconds are two hours: the reply goes on for as long as the download runs.
        request.budgets.receive = seconds(7200);
        return request;
    }
    }
    // Reached only by a value outside the cases above, since those all return.
    throw std::logic_error("unknown Ollama operation");
}

// Meant for the operations that need no model name, as it passes none on. Transport failures and a
// reply that is not an object both leave as exceptions, so callers await it inside their try
// block.
QCoro::Task<QJsonObject> OllamaClient::getJson(OllamaOperation operation, QString baseUrl) {
    const platform::HttpResponse response = co_await http_.send(requestFor(operation, baseUrl));
    const auto reply = jsonObjectOf(response.body);
    if (!reply)
        throw std::runtime_error("the reply is not a JSON object");
    co_return *reply;
}

QCoro::Task<bool> OllamaClient::isReachable(QString baseUrl) {
    if (!isCleartextAllowed(baseUrl)) {
        logWarn(QStringLiteral("[ollama] %1 refused: cleartext to a public host").arg(baseUrl));
        co_return false;
    }
    try {
        // The reply's content is not looked at: a send that completes without throwing is enough.
        co_await http_.send(requestFor(OllamaOperation::isReachable, baseUrl));
        co_return true;
    } catch (...) {
        logDebug(QStringLiteral("[ollama] %1 unreachable: %2").arg(baseUrl, why(std::current_exception())));
        co_return false;
    }
}

// Compares the whole id exactly, including case and tag: "llama3" is not found when the server
// lists "llama3:latest". An entry without an id equals no model.
QCoro::Task<bool> OllamaClient::hasModel(QString baseUrl, QString model) {
    if (!isCleartextAllowed(baseUrl)) {
        logWarn(QStringLiteral("[ollama] refusing cleartext /api/tags at ") + baseUrl);
        co_return false;
    }
    try {
        const QJsonObject reply = co_await getJson(OllamaOperation::hasModel, baseUrl);
        for (const QJsonObject& entry : entriesOf(reply)) {
            if (modelIdOf(entry) == model)
                co_return true;
        }
        co_return false;
    } catch (...) {
        logDebug(QStringLiteral("[ollama] /api/tags failed while looking for %1: %2")
                     .arg(model, why(std::current_exception())));
        co_return false;
    }
}

// An entry lacking an id or a numeric size is left out, and when an id occurs twice the later size
// wins.
QCoro::Task<std::map<QString, std::int64_t>> OllamaClient::installedSizes(QString baseUrl) {
    std::map<QString, std::int64_t> sizes;
    if (!isCleartextAllowed(baseUrl)) {
        logWarn(QStringLiteral("[ollama] refusing cleartext /api/tags at ") + baseUrl);
        co_return sizes;
    }
    try {
        const QJsonObject reply = co_await getJson(OllamaOperation::installedSizes, baseUrl);
        for (const QJsonObject& entry : entriesOf(reply)) {
            const auto id = modelIdOf(entry);
            const auto size = integerOf(entry.value(QStringLiteral("size")));
            if (id && size)
                sizes[*id] = *size;
        }
    } catch (...) {
        logDebug(QStringLiteral("[ollama] /api/tags failed reading sizes: ") + why(std::current_exception()));
        // A failure gives an empty map rather than a partly filled one that would pass for the
        // full list.
        sizes.clear();
    }
    co_return sizes;
}

// Keeps the order of the reply and leaves out entries without an id. An empty list can mean that
// nothing is loaded, that the address was refused or that the request failed; only the log tells
// these apart.
QCoro::Task<QStringList> OllamaClient::loadedModels(QString baseUrl) {
    if (!isCleartextAllowed(baseUrl)) {
        logWarn(QStringLiteral("[ollama] refusing cleartext /api/ps at ") + baseUrl);
        co_return {};
    }
    try {
        const QJsonObject reply = co_await getJson(OllamaOperation::loadedModels, baseUrl);
        QStringList loaded;
        for (const QJsonObject& entry : entriesOf(reply)) {
            if (const auto id = modelIdOf(entry))
                loaded << *id;
        }
        co_return loaded;
    } catch (...) {
        logDebug(QStringLiteral("[ollama] /api/ps failed: ") + why(std::current_exception()));
        co_return {};
    }
}

// Reports on the first resident entry whose id equals the model exactly. Its three numbers are
// read independently, so one can be none while the others are set. None for the whole means not
// resident, refused or failed.
QCoro::Task<std::optional<OllamaClient::ResidentModel>> OllamaClient::residentModel(QString baseUrl, QString model) {
    if (!isCleartextAllowed(baseUrl))
        co_return std::nullopt;
    try {
        const QJsonObject reply = co_await getJson(OllamaOperation::residentModel, baseUrl);
        for (const QJsonObject& entry : entriesOf(reply)) {
            if (modelIdOf(entry) != model)
                continue;
            co_return ResidentModel{integerOf(entry.value(QStringLiteral("context_length"))),
                                    integerOf(entry.value(QStringLiteral("size"))),
                                    integerOf(entry.value(QStringLiteral("size_vram")))};
        }
        co_return std::nullopt;
    } catch (...) {
        logDebug(QStringLiteral("[ollama] /api/ps failed for %1: %2").arg(model, why(std::current_exception())));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<std::int64_t>> OllamaClient::maxContextLength(QString baseUrl, QString model) {
    if (!isCleartextAllowed(baseUrl))
        co_return std::nullopt;
    // The root is lower-cased, so spellings of one base URL share an entry, with or without "/v1".
    // The model name keeps its case.
    const QString key = stripV1Suffix(baseUrl).toLower() + QLatin1Char('|') + model;
    if (const auto known = maxContextLengths_.find(key); known != maxContextLengths_.end())
        co_return known->second;
    try {
        const platform::HttpResponse response =
            co_await http_.send(requestFor(OllamaOperation::kvBytesPerToken, baseUrl, model));
        const auto info = modelInfoOf(response.body);
        const std::optional<std::int64_t> length =
            info ? architectureInt(*info, "context_length") : std::nullopt;
        // Only a positive length is remembered. After a failure or a reply without a usable value,
        // the next call asks the server again.
        if (length && *length > 0)
            maxContextLengths_[key] = *length;
        co_return length&&* length > 0 ? length : std::nullopt;
    } catch (...) {
        logDebug(
            QStringLiteral("[ollama] /api/show failed for %1: %2").arg(model, why(std::current_exception())));
        co_return std::nullopt;
    }
}

// Works out how much key and value cache one token of context takes. With 32 blocks, 8 key-value
// heads and a key length of 128 this is 32 * 2 * 8 * 128 * 2 = 131072 bytes. If a needed number is
// missing the result is none, not an estimate.
QCoro::Task<std::optional<std::int64_t>> OllamaClient::kvBytesPerToken(QString baseUrl, QString model) {
    if (!isCleartextAllowed(baseUrl))
        co_return std::nullopt;
    try {
        const platform::HttpResponse response =
            co_await http_.send(requestFor(OllamaOperation::kvBytesPerToken, baseUrl, model));
        const auto info = modelInfoOf(response.body);
        if (!info)
            co_return std::nullopt;
        const auto blocks = architectureInt(*info, "block_count");
        // A model that lists this per layer as an array has no plain number here, so the result is
        // none.
        const auto kvHeads = architectureInt(*info, "attention.head_count_kv");
        if (!blocks || !kvHeads)
            co_return std::nullopt;
        auto keyLength = architectureInt(*info, "attention.key_length");
        // Without a stated key length, the embedding is split evenly among the heads: 4096 / 32 =
        // 128. The test for zero heads guards the division.
        if (!keyLength) {
            const auto embedding = architectureInt(*info, "embedding_length");
            const auto heads = architectureInt(*info, "attention.head_count");
            if (!embedding || !heads || *heads == 0)
                co_return std::nullopt;
            keyLength = *embedding / *heads;
        }
        // Keys and values, two bytes each, for every layer.
        co_return *blocks * 2 * *kvHeads * *keyLength * 2;
    } catch (...) {
        logDebug(QStringLiteral("[ollama] /api/show failed for %1: %2").arg(model, why(std::current_exception())));
        co_return std::nullopt;
    }
}

// True only when the server's answer reports done. A blank name is turned away before any request.
// Failures are logged as warnings here, because the model may still occupy memory.
QCoro::Task<bool> OllamaClient::unloadModel(QString baseUrl, QString model) {
    if (model.trimmed().isEmpty())
        co_return false;
    if (!isCleartextAllowed(baseUrl)) {
        logWarn(QStringLiteral("[ollama] refusing cleartext unload at ") + baseUrl);
        co_return false;
    }
    try {
        const platform::HttpResponse response =
            co_await http_.send(requestFor(OllamaOperation::unloadModel, baseUrl, model));
        if (reportsDone(response.body))
            co_return true;
        logWarn(QStringLiteral("[ollama] eviction of %1 was not acknowledged (reply did not report done)").arg(model));
        co_return false;
    } catch (...) {
        logWarn(QStringLiteral("[ollama] eviction of %1 failed: %2").arg(model, why(std::current_exception())));
        co_return false;
    }
}

// Yields an item for each usable line of the reply. A refused address and an error reported by the
// server arrive as a last item with its error set, while a request that cannot be opened throws.
// Callers have to handle both.
QCoro::AsyncGenerator<PullProgress> OllamaClient::pullModel(QString baseUrl, QString model, platform::CancelToken cancel) {
    if (!isCleartextAllowed(baseUrl)) {
        logWarn(QStringLiteral("[ollama] refusing cleartext /api/pull at ") + baseUrl);
        co_yield PullProgress::failed(refusedMessage(baseUrl));
        co_return;
    }
    const QString url = stripV1Suffix(baseUrl) + QStringLiteral("/api/pull");
    auto request = requestFor(OllamaOperation::pullModel, baseUrl, model);
    // Ties the request to the caller's token, so cancelling reaches the transfer itself.
    request.cancel = cancel;
    // Declared outside the try block because the stream is read after it; the optional stays empty
    // until open succeeds.
    std::optional<platform::HttpStream> reply;
    try {
        reply.emplace(co_await http_.open(std::move(request)));
    } catch (const platform::HttpFailure& failure) {
        logError(QStringLiteral("[ollama] pull of %1 failed at %2").arg(model, url), &failure);
        // Falls back to what() so that the rethrown failure does not end in an empty reason.
        const QString message = failure.message().isEmpty() ? QString::fromUtf8(failure.what()) : failure.message();
        throw failure.withMessage(QStringLiteral("POST %1 failed: %2").arg(url, message));
    }

    auto lines = platform::readLines(std::move(reply->body), platform::FinalLine::drop);
    // Runs outside the try block above, so an exception while reading goes to the consumer
    // unchanged.
    for (auto it = co_await lines.begin(); it != lines.end(); co_await ++it) {
        const QByteArray line = (*it).trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        // One unreadable line is logged and skipped; it does not end the download.
        if (!document.isObject()) {
            logDebug(QStringLiteral("[ollama] unparseable pull line: ") +
                     (parseError.error == QJsonParseError::NoError ? QStringLiteral("not a JSON object")
                                                                   : parseError.errorString()));
            continue;
        }
        const QJsonObject item = document.object();
        const QString status = item.value(QStringLiteral("status")).toString();
        // Tested before any progress is built, since an error line is final: it becomes a failed
        // item, with the line's status if it has one, and the stream ends.
        if (const QJsonValue error = item.value(QStringLiteral("error")); error.isString()) {
            logError(QStringLiteral("[ollama] pull of %1 reported: %2").arg(model, error.toString()));
            co_yield PullProgress::failed(error.toString(), status);
            co_return;
        }
        const QJsonValue digest = item.value(QStringLiteral("digest"));
        PullProgress progress = PullProgress::withStatus(status);
        // Lines that carry only a status leave both counts unset, which differs from a count of 0.
        progress.completed = integerOf(item.value(QStringLiteral("completed")));
        progress.total = integerOf(item.value(QStringLiteral("total")));
        if (digest.isString())
            progress.digest = digest.toString();
        // The status "success" is the sole sign of completion. If the reply stops before it, the
        // stream ends without an item marked done, so consumers must not take the end alone as
        // success.
        progress.done = status == QLatin1String("success");
        // Copied out first, because the item is moved away by the yield.
        const bool done = progress.done;
        co_yield std::move(progress);
        if (done) {
            log(QStringLiteral("[ollama] pull of %1 finished").arg(model));
            co_return;
        }
    }
}

// Matches probeActiveDownloads below, which returns an empty list without asking the server.
DownloadProbeSupport OllamaClient::probeSupportFor(const QString&) { return DownloadProbeSupport::none; }

QCoro::Task<std::vector<RuntimeDownloadSnapshot>> OllamaClient::probeActiveDownloads(QString) { co_return {}; }

}  // namespace idealoom
