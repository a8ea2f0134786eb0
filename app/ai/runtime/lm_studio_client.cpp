/*
 * Lists, loads, unloads and downloads models through LM Studio. Most questions are answered from
 * its model inventory, which fetchModels reads from the first of two addresses that gives a usable
 * list. Entries may lack a state, and an empty state is treated as unknown, not as unloaded.
 * Loading goes over the socket; unloading tries the command line first for a local address, then
 * the socket. A successful load notes its length in ownLoads_, where contextWindow looks when the
 * inventory gives none; the note is erased once the model is evicted or seen out of memory.
 */
#include "ai/runtime/lm_studio_client.h"

#include <QJsonArray>
#include <QUrl>

#include "ai/messages/download_messages.h"
#include "ai/models/known_providers.h"
#include "ai/models/model_registry.h"
#include "ai/runtime/runtime_reply.h"
#include "core/logging/logger.h"
#include "platform/async/time_limit.h"
#include "platform/net/http_failure.h"

namespace idealoom {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// LM Studio may take the curated row's load time to load a model, and 240 s for any other.
seconds lmStudioLoadTimeoutFor(const QString& modelId) {
    const std::optional<CuratedModel> curated = curatedFor(QStringLiteral("lmstudio"), modelId);
    return curated ? curated->loadTimeout : seconds(240);
}

// Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole id is returned.
QString lastSegment(const QString& id) { return id.mid(id.lastIndexOf(QLatin1Char('/')) + 1); }

QString normalizedKey(const QString& id) { return lastSegment(id).toLower().replace(QLatin1Char(':'), QLatin1Char('-')); }

std::optional<QString> idOf(const QJsonObject& entry) {
    const QJsonValue id = entry.value(QStringLiteral("id"));
    if (!id.isString())
        return std::nullopt;
    return id.toString();
}

// Empty when the member is absent or not text; callers take that as "unknown".
QString stateOf(const QJsonObject& entry) { return entry.value(QStringLiteral("state")).toString(); }

// Loading, unloading and contextWindow must build the key alike, or a noted length is not found or
// outlives its instance.
QString ownLoadKey(const QString& baseUrl, const QString& model) {
    return stripV1Suffix(baseUrl).toLower() + QLatin1Char('|') + model.trimmed();
}

// The note for an address of the inventory that did not answer.
QString noteFor(const QString& address, std::exception_ptr error) {
    // An exception's type can only be told by catching it, hence the rethrow. The note holds the
    // failure's kind or type name, not its message.
    try {
        std::rethrow_exception(error);
    } catch (const platform::HttpFailure& failure) {
        return address + QStringLiteral(": ") + platform::httpFailureKindName(failure.kind());
    } catch (const std::exception& other) {
        return address + QStringLiteral(": ") + runtimeTypeName(typeid(other));
    } catch (...) {
        return address + QStringLiteral(": unknown error");
    }
}

}  // namespace

// The publisher part may differ: "a/Model-7B" matches "b/model-7b".
bool lmStudioInventoryMatch(const QString& inventoryId, const QString& model) {
    const QString id = inventoryId.toLower();
    const QString wanted = model.toLower();
    return id == wanted || lastSegment(id) == lastSegment(wanted);
}

// Also treats a colon as a dash, so "a/model:7b" matches "model-7b", which the inventory match
// above does not accept.
bool lmStudioLoadedIdentifierMatch(const QString& inventoryId, const QString& model) {
    return normalizedKey(inventoryId) == normalizedKey(model);
}

LmStudioClient::LmStudioClient(platform::HttpClient http, LmStudioDownloader downloader,
                               LmStudioUnloader commandLineUnloader, LmStudioSocketUnloader socketUnloader,
                               LmStudioSocketLoader socketLoader, LmStudioDownloadProbe probe)
    : http_(std::move(http)),
      downloader_(std::move(downloader)),
      commandLineUnloader_(std::move(commandLineUnloader)),
      socketUnloader_(socketUnloader),
      socketLoader_(socketLoader),
      probe_(std::move(probe)) {}

// An empty result means that no address gave a usable list; an empty vector means that LM Studio
// answered and listed nothing. Failed requests end up in the notes and are not thrown to the
// caller.
QCoro::Task<std::optional<std::vector<QJsonObject>>> LmStudioClient::fetchModels(QString baseUrl, milliseconds receive) {
    // Plain HTTP to a public host is refused here as everywhere else in the clients.
    if (!isCleartextAllowed(baseUrl)) {
        logWarn(QStringLiteral("[lmstudio] refusing cleartext inventory at ") + baseUrl);
        co_return std::nullopt;
    }
    QStringList notes;
    // The first address is asked first because contextWindow and loadedModels need the state and
    // context lengths, which the plain list may lack. It hangs off the root, the second off the
    // base URL as given.
    const QStringList addresses{stripV1Suffix(baseUrl) + QStringLiteral("/api/v0/models"), baseUrl + QStringLiteral("/models")};
    for (const QString& address : addresses) {
        try {
            auto request = platform::HttpRequest::get(address);
            // Set anew for each address, so two slow addresses can together take longer than this
            // value.
            request.budgets.receive = receive;
            request.bodyLimit = runtime_reply::modelListBodyLimit;
            const platform::HttpResponse response = co_await http_.send(std::move(request));
            const auto reply = runtime_reply::jsonObjectOf(response.body);
            // An answer without a data array counts as a failure of this address only, and the
            // next one is tried.
            if (!reply || !reply->value(QStringLiteral("data")).isArray()) {
                notes << address + QStringLiteral(": no data field");
                continue;
            }
            std::vector<QJsonObject> entries;
            for (const QJsonValue& entry : reply->value(QStringLiteral("data")).toArray()) {
                if (entry.isObject())
                    entries.push_back(entry.toObject());
            }
            co_return entries;
        } catch (...) {
            notes << noteFor(address, std::current_exception());
        }
    }
    logDebug(QStringLiteral("[lmstudio] no model inventory — ") + notes.join(QStringLiteral("; ")));
    co_return std::nullopt;
}

// The outer limit spans both addresses: of 4 s, a first address that fails after 3 s leaves 1 s
// for the second. Running out of time and finding no inventory give the same empty result.
QCoro::Task<std::optional<std::vector<QJsonObject>>> LmStudioClient::fetchModelsWithin(QString baseUrl, milliseconds limit) {
    auto answer = co_await platform::withTimeLimit(fetchModels(baseUrl, limit), limit);
    co_return answer ? std::move(*answer) : std::nullopt;
}

// Reachable means that a model list came back, not merely that something answered. The cleartext
// test comes first so that the log names the refusal.
QCoro::Task<bool> LmStudioClient::isReachable(QString baseUrl) {
    if (!isCleartextAllowed(baseUrl)) {
        logWarn(QStringLiteral("[lmstudio] %1 refused: cleartext to a public host").arg(baseUrl));
        co_return false;
    }
    co_return (co_await fetchModels(baseUrl, seconds(3))).has_value();
}

// A missing inventory also gives false, so the answer does not tell an absent model from an
// unreachable server.
QCoro::Task<bool> LmStudioClient::hasModel(QString baseUrl, QString model) {
    const auto entries = co_await fetchModels(baseUrl);
    if (!entries)
        co_return false;
    for (const QJsonObject& entry : *entries) {
        if (const auto id = idOf(entry); id && lmStudioInventoryMatch(*id, model))
            co_return true;
    }
    co_return false;
}

// Reports no sizes for any address, so callers must cope with an empty map.
QCoro::Task<std::map<QString, std::int64_t>> LmStudioClient::installedSizes(QString) { co_return {}; }

QCoro::Task<QStringList> LmStudioClient::loadedModels(QString baseUrl) {
    const auto entries = co_await fetchModelsWithin(baseUrl, seconds(4));
    QStringList loaded;
    if (!entries)
        co_return loaded;
    for (const QJsonObject& entry : *entries) {
        // Needs an explicit "loaded"; an entry without a state is left out here, though
        // loadedIdentifierFor accepts it.
        if (const auto id = idOf(entry); id && stateOf(entry) == QLatin1String("loaded"))
            loaded << *id;
    }
    co_return loaded;
}

// The first matching entry decides. An unreachable server and an unlisted model both give a
// default window, so callers cannot tell them apart.
QCoro::Task<LmStudioClient::ContextWindow> LmStudioClient::contextWindow(QString baseUrl, QString model) {
    const auto entries = co_await fetchModels(baseUrl);
    if (!entries)
        co_return ContextWindow{};
    const QString key = ownLoadKey(baseUrl, model);
    for (const QJsonObject& entry : *entries) {
        const auto id = idOf(entry);
        if (!id || !lmStudioInventoryMatch(*id, model))
            continue;
        const QString state = stateOf(entry);
        ContextWindow window;
        window.max = runtime_reply::integerOf(entry.value(QStringLiteral("max_context_length")));
        // Any state but "loaded" is not in memory, and no instance of this client's is left.
        if (!state.isEmpty() && state != QLatin1String("loaded")) {
            ownLoads_.erase(key);
            co_return window;
        }
        if (state == QLatin1String("loaded"))
            window.loaded = runtime_reply::integerOf(entry.value(QStringLiteral("loaded_context_length")));
        // A listed length wins over the one noted at loading, because the model may have been
        // reloaded outside this client at another length.
        if (window.loaded)
            co_return window;
        // Covers both an entry that is loaded without a length and one without a state. After a
        // load here at 8192, either reports 8192.
        if (const auto own = ownLoads_.find(key); own != ownLoads_.end()) {
            logDebug(QStringLiteral(
                         "[lmstudio] %1 lists no loaded context length; taking %2, as loaded in this run")
                         .arg(model)
                         .arg(own->second));
            window.loaded = own->second;
            co_return window;
        }
        // With no length from either source, the two flags keep "loaded, length unknown" apart
        // from "not known whether loaded".
        window.loadedAtUnknownLength = state == QLatin1String("loaded");
        window.stateUnknown = state.isEmpty();
        co_return window;
    }
    co_return ContextWindow{};
}

// The length is noted only on success; a failed load leaves an earlier note in place.
QCoro::Task<bool> LmStudioClient::loadModelWithContext(QString baseUrl, QString model, std::int64_t contextLength) {
    log(QStringLiteral("[lmstudio] loading %1 at ctx=%2").arg(model).arg(contextLength));
    const auto budget = lmStudioLoadTimeoutFor(model);
    const bool loaded = co_await socketLoader_.load(baseUrl, model, contextLength, budget);
    if (loaded)
        ownLoads_[ownLoadKey(baseUrl, model)] = contextLength;
    co_return loaded;
}

QCoro::Task<std::optional<QString>> LmStudioClient::loadedIdentifierFor(QString baseUrl, QString model) {
    const auto entries = co_await fetchModelsWithin(baseUrl, seconds(4));
    // A missing inventory is walked as an empty list and so ends in "nothing loaded".
    for (const QJsonObject& entry : entries.value_or(std::vector<QJsonObject>{})) {
        const auto id = idOf(entry);
        const QString state = stateOf(entry);
        // An unknown state is let through, since a list without states would otherwise make every
        // unload impossible.
        if (!id || !(state.isEmpty() || state == QLatin1String("loaded")) || !lmStudioLoadedIdentifierMatch(*id, model))
            continue;
        if (*id != model)
            logDebug(QStringLiteral("[lmstudio] %1 is loaded as %2").arg(model, *id));
        co_return *id;
    }
    co_return std::nullopt;
}

// False covers a blank name, nothing loaded that matches, and a failure of both routes. A throw
// from the socket route is not caught here.
QCoro::Task<bool> LmStudioClient::unloadModel(QString baseUrl, QString model) {
    if (model.trimmed().isEmpty())
        co_return false;
    // The command line is given no address, so it can only stand for an LM Studio on this machine.
    const bool commandLineOffered = isLocalUrl(baseUrl);
    // Only what LM Studio lists is asked to go, by the name LM Studio gives it: another runtime's
    // model name handed to `lms unload` could end an instance that only looks alike.
    const std::optional<QString> identifier = co_await loadedIdentifierFor(baseUrl, model);
    if (!identifier) {
        log(QStringLiteral("[lmstudio] holds nothing loaded that matches %1 at %2; nothing to unload")
                .arg(model, baseUrl));
        co_return false;
    }
    // A failed command line attempt is not final; control falls through to the socket with the
    // same identifier.
    if (commandLineOffered && co_await commandLineUnloader_.unload(*identifier)) {
        log(QStringLiteral("[lmstudio] evicted %1 via the CLI").arg(*identifier));
        // Erased under the caller's model name, not the identifier, because loadModelWithContext
        // noted it under that name.
        ownLoads_.erase(ownLoadKey(baseUrl, model));
        co_return true;
    }
    const bool evicted = co_await socketUnloader_.unload(baseUrl, *identifier);
    if (evicted) {
        log(QStringLiteral("[lmstudio] evicted %1 over the socket API").arg(*identifier));
        ownLoads_.erase(ownLoadKey(baseUrl, model));
    } else {
        log(QStringLiteral("[lmstudio] %1 was not evicted by any route").arg(*identifier));
    }
    co_return evicted;
}

// A remote address yields a single failed item and ends, since the downloader takes only a model
// key and no address.
QCoro::AsyncGenerator<PullProgress> LmStudioClient::pullModel(QString baseUrl, QString model, platform::CancelToken cancel) {
    if (!isLocalUrl(baseUrl)) {
        const QUrl parsed(baseUrl.trimmed());
        // Falls back to the text as given when no host can be parsed, so the message still names
        // the target.
        const QString host = parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : baseUrl;
        co_yield PullProgress::failed(DownloadMessages::remoteLmStudio(host, model));
        co_return;
    }
    auto items = downloader_.download(lmsDownloadKeyFor(model), cancel);
    // Passes each item on as it arrives. items is a local of this coroutine and so stays alive
    // across the yields for the iterator.
    for (auto it = co_await items.begin(); it != items.end(); co_await ++it)
        co_yield *it;
}

DownloadProbeSupport LmStudioClient::probeSupportFor(const QString& baseUrl) {
    return isLocalUrl(baseUrl) ? DownloadProbeSupport::enumerable : DownloadProbeSupport::none;
}

QCoro::Task<std::vector<RuntimeDownloadSnapshot>> LmStudioClient::probeActiveDownloads(QString baseUrl) {
    if (probeSupportFor(baseUrl) != DownloadProbeSupport::enumerable)
        co_return {};
    try {
        // Awaited inside the try, so a throw during the scan reaches the handler below and the
        // caller gets an empty list.
        co_return co_await probe_.scan();
    } catch (const std::exception& error) {
        logError(QStringLiteral("[lmstudio] scanning for active downloads failed"), &error);
        co_return {};
    }
}

}  // namespace idealoom
