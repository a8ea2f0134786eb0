/*
 * Loads the AI settings, holds them as the value that watchers see, and writes them back on a
 * save. Loading reads the settings file, takes over values from the preferences store if the file
 * has no base URL, and sends a provider that is not a local runtime through save() as a switch to
 * Ollama. A save publishes first, then writes, clears embeddings if needed, and last asks the
 * runtimes to free the model left behind. Both unload steps share an eviction mark and a use
 * counter, which keep them from asking twice for the same model. The holder can be destroyed
 * during an await, so its coroutines check a QPointer before they touch members again.
 */
#include "ai/session/ai_settings_provider.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QSettings>
#include <QUrl>

#include "ai/models/known_providers.h"
#include "ai/runtime/last_loaded_model.h"
#include "ai/runtime/local_runtime_client.h"
#include "ai/session/model_unloading.h"
#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/database_holder.h"
#include "core/storage/embedding_store.h"
#include "core/storage/import_activity.h"
#include "platform/async/detached.h"
#include "platform/async/signal_wait.h"

namespace idealoom {
namespace {

const QString kProviderIdKey = QStringLiteral("ai_provider_id");
const QString kBaseUrlKey = QStringLiteral("ai_base_url");
const QString kBaseUrlsKey = QStringLiteral("ai_base_urls");
const QString kModelKey = QStringLiteral("ai_model");
const QString kApiKeyKey = QStringLiteral("ai_api_key");
const QString kCustomRequiresKeyKey = QStringLiteral("ai_custom_requires_key");
const QString kUseMapContextKey = QStringLiteral("ai_use_map_context");
const QString kEmbeddingModelKey = QStringLiteral("ai_embedding_model");

const QString kOllama = QStringLiteral("ollama");
const QString kDefaultModel = QStringLiteral("gpt-4o");
const QString kMigratedModel = QStringLiteral("qwen2.5:7b");
const QString kDefaultEmbeddingModel = QStringLiteral("local-hash-384");

QString sameEndpointForm(const QString& url) { return stripV1Suffix(url).toLower(); }

// A value of the wrong JSON type reads as absent: the loader takes the types of its table.
QString stringOr(const QJsonObject& settings, const QString& key, const QString& fallback) {
    const QJsonValue value = settings.value(key);
    return value.isString() ? value.toString() : fallback;
}

bool boolOr(const QJsonObject& settings, const QString& key, bool fallback) {
    const QJsonValue value = settings.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

// Members that are not strings are skipped one at a time, so a bad entry does not cost the others.
// A value that is no object gives an empty map.
QMap<QString, QString> readUrlMap(const QJsonValue& value) {
    QMap<QString, QString> urls;
    if (!value.isObject())
        return urls;
    const QJsonObject members = value.toObject();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it.value().isString())
            urls.insert(it.key(), it.value().toString());
    }
    return urls;
}

QJsonObject urlMapJson(const QMap<QString, QString>& urls) {
    QJsonObject members;
    for (auto it = urls.begin(); it != urls.end(); ++it)
        members.insert(it.key(), it.value());
    return members;
}

// Older versions kept four AI settings in the preferences store; they move into the settings
// file once, when the file has no base URL yet.
void removeFromPreferencesStore(QSettings& preferences) {
    // Each removal is synced on its own. If the run ends halfway, the settings file already has
    // the base URL, so the next start takes the early branch of the move and removes the keys that
    // remain.
    for (const QString& key : {kBaseUrlKey, kApiKeyKey, kModelKey, kUseMapContextKey}) {
        preferences.remove(key);
        preferences.sync();
    }
}

// Holds settings by reference across an await, so the caller must keep the object alive until the
// task is done; load() does so by awaiting it with the object in its own frame.
QCoro::Task<void> moveOutOfPreferencesStore(QJsonObject& settings) {
    QSettings preferences;
    if (settings.contains(kBaseUrlKey)) {
        // Moved before, or never used: an old API key must not stay behind in the plain store.
        const QStringList keys = preferences.childKeys();
        if (keys.contains(kBaseUrlKey) || keys.contains(kApiKeyKey) || keys.contains(kModelKey) ||
            keys.contains(kUseMapContextKey))
            removeFromPreferencesStore(preferences);
        co_return;
    }
    // The stored URL decides whether a move happens at all. Once it does, the other values fall
    // back one by one: no key gives an empty one, no model gives "gpt-4o", no map flag gives true.
    const QVariant storedUrl = preferences.value(kBaseUrlKey);
    if (!storedUrl.isValid() || storedUrl.typeId() != QMetaType::QString)
        co_return;
    const QVariant storedKey = preferences.value(kApiKeyKey);
    const QVariant storedModel = preferences.value(kModelKey);
    const QVariant storedMapContext = preferences.value(kUseMapContextKey);
    QJsonObject moved;
    moved.insert(kBaseUrlKey, storedUrl.toString());
    moved.insert(kApiKeyKey, storedKey.isValid() ? storedKey.toString() : QString());
    moved.insert(kModelKey, storedModel.isValid() ? storedModel.toString() : kDefaultModel);
    moved.insert(kUseMapContextKey, storedMapContext.isValid() ? storedMapContext.toBool() : true);
    // Sets just the moved keys in the object that the update passes in, so other settings in the
    // file are kept.
    auto writing = AppSettingsFile::update([moved](QJsonObject& latest) {
        for (auto it = moved.begin(); it != moved.end(); ++it)
            latest.insert(it.key(), it.value());
    });
    co_await writing;
    // settings was read before this write. Without the same values in it, load() would carry on
    // with defaults in this run.
    for (auto it = moved.begin(); it != moved.end(); ++it)
        settings.insert(it.key(), it.value());
    // Must stay after the awaited write: if that throws, this line is not reached and the old copy
    // is still there for the next start.
    removeFromPreferencesStore(preferences);
}

// The host check catches text that parses but names no machine: in "localhost:11434" the part
// before the colon is read as a scheme, so the host is empty and the result is none.
std::optional<QUrl> uriWithHost(const QString& text) {
    const QUrl uri(text, QUrl::StrictMode);
    if (!uri.isValid() || uri.host().isEmpty())
        return std::nullopt;
    return uri;
}

std::optional<QString> withPort(const QString& url, std::optional<int> port) {
    if (!port)
        return std::nullopt;
    std::optional<QUrl> uri = uriWithHost(url.trimmed());
    if (!uri)
        return std::nullopt;
    uri->setPort(*port);
    return uri->toString();
}

QString correctRuntimePort(const QString& url, const QString& providerId) {
    const std::optional<int> defaultPort = defaultPortFor(providerId);
    if (!isLocalRuntimeProvider(providerId) || !defaultPort)
        return url;
    const QUrl uri(stripV1Suffix(url), QUrl::StrictMode);
    if (!uri.isValid() || uri.port() < 0)
        return url;
    const int port = uri.port();
    if (port == *defaultPort || !portBelongsToOtherRuntime(port, providerId))
        return url;
    return withPort(url, defaultPort).value_or(url);
}

// With the flag set, a saved URL equal to the runtime's default is treated as if nothing had been
// saved, since it does not show that the user chose it.
bool isInventedLocalhost(const QString& url, const QString& providerId, bool ignoreDefaultLocalUrl) {
    return ignoreDefaultLocalUrl && isLocalRuntimeProvider(providerId) &&
           url.toLower() == providerById(providerId).defaultBaseUrl.toLower();
}

// The runtimes reached through the scope: the record of the last loaded model, and an unload
// that asks every local runtime at the endpoint.
AiSettingsUnloading completed(platform::StateScope& scope, AiSettingsUnloading unloading) {
    // Only empty members are filled, so a caller can replace a single one. The lambdas keep a
    // reference to scope, which must outlive the result, and look up the record's holder at each
    // call.
    if (!unloading.lastLoaded)
        unloading.lastLoaded = [&scope] { return lastLoadedModelProvider.in(scope).value(); };
    if (!unloading.clearLastLoaded)
        unloading.clearLastLoaded = [&scope] { lastLoadedModelProvider.in(scope).clear(); };
    if (!unloading.unloadAtEndpoint)
        unloading.unloadAtEndpoint = [&scope](StaleLoadedModel model) {
            return unloadModelAtEndpoint(scope, model.baseUrl, model.model, model.providerId);
        };
    if (!unloading.uses)
        unloading.uses = [&scope] { return lastLoadedModelProvider.in(scope).uses(); };
    return unloading;
}

}  // namespace

AiSettingsNotifier::AiSettingsNotifier(platform::StateScope& scope, AiSettingsUnloading unloading)
    : StateHolder(AiSettings::initial()), scope_(scope), unloading_(completed(scope, std::move(unloading))) {
    // A constructor cannot await, so the load runs detached; code that needs the loaded value
    // awaits whenLoaded().
    platform::spawnDetached(load());
}

AiSettingsNotifier::AiSettingsNotifier(platform::StateScope& scope, AiSettings settings, AiSettingsUnloading unloading)
    : StateHolder(std::move(settings)), scope_(scope), unloading_(completed(scope, std::move(unloading))),
      loadFinished_(true) {}

QCoro::Task<void> AiSettingsNotifier::whenLoaded() {
    QPointer<AiSettingsNotifier> self(this);
    // The flag is tested before waiting, so a load that finished earlier is not waited for. The
    // pointer ends the loop if the holder is destroyed in the meantime.
    while (self && !self->loadFinished_)
        co_await platform::nextSignal(self.data(), &AiSettingsNotifier::loadFinished);
}

QCoro::Task<void> AiSettingsNotifier::load() {
    QPointer<AiSettingsNotifier> self(this);
    // The destructor runs on every way out of load(), including early returns and exceptions, so a
    // failed read does not leave whenLoaded() waiting. The flag is set before the signal because a
    // resumed waiter tests it again. A migration is awaited inside load(), so waiters are also
    // held until its save ends.
    struct Finish {
        QPointer<AiSettingsNotifier> self;
        ~Finish() {
            if (!self)
                return;
            self->loadFinished_ = true;
            emit self->loadFinished();
        }
    } finish{self};

    auto reading = AppSettingsFile::read();
    QJsonObject settings = co_await reading;
    if (!self)
        co_return;
    auto moving = moveOutOfPreferencesStore(settings);
    co_await moving;
    if (!self)
        co_return;

    AiSettings loaded;
    loaded.baseUrl = stringOr(settings, kBaseUrlKey, providerById(QStringLiteral("openai")).defaultBaseUrl);
    loaded.apiKey = stringOr(settings, kApiKeyKey, QString());
    loaded.model = stringOr(settings, kModelKey, kDefaultModel);
    loaded.useMapContext = boolOr(settings, kUseMapContextKey, true);
    loaded.loaded = true;
    // Needs baseUrl from above: when the file has no provider id, the id is derived from the URL.
    loaded.providerId = stringOr(settings, kProviderIdKey, providerFromUrl(loaded.baseUrl).id);
    loaded.customRequiresApiKey = boolOr(settings, kCustomRequiresKeyKey, false);
    loaded.embeddingModel = stringOr(settings, kEmbeddingModelKey, kDefaultEmbeddingModel);
    loaded.baseUrlByProvider = readUrlMap(settings.value(kBaseUrlsKey));
    // The URL in use overrides an older map entry for the same provider. It also keeps the old
    // provider's URL on record when the migration below replaces baseUrl.
    if (!loaded.baseUrl.trimmed().isEmpty())
        loaded.baseUrlByProvider.insert(loaded.providerId, loaded.baseUrl);

    // A save made while the file was being read is newer than what the file held.
    if (value().loaded)
        co_return;

    if (isLocalRuntimeProvider(loaded.providerId)) {
        // Comes after the map insert above, so this filled-in default is not recorded there as a
        // saved URL. This branch writes nothing to the file.
        if (loaded.baseUrl.trimmed().isEmpty())
            loaded.baseUrl = providerById(loaded.providerId).defaultBaseUrl;
        set(loaded);
        co_return;
    }

    // Set before save(), which publishes the new value at once: a watcher that reacts by asking
    // for the notice must find it already there.
    migratedFromProviderId_ = loaded.providerId;
    const AiSettings switched = loaded.copyWith({.baseUrl = providerById(kOllama).defaultBaseUrl,
                                                 .apiKey = QString(),
                                                 .model = kMigratedModel,
                                                 .providerId = kOllama,
                                                 .customRequiresApiKey = false});
    // The current value still has loaded false at this point, so save() sees no stale model in it;
    // only the record of the last loaded model can lead to an unload.
    auto saving = save(switched);
    co_await saving;
}

QCoro::Task<void> AiSettingsNotifier::save(AiSettings next) {
    QPointer<AiSettingsNotifier> self(this);
    // Must be copied before set() replaces the value: the embedding check and the stale-model
    // check below compare against it.
    const AiSettings previous = value();
    // Merges in rising priority: the URLs known so far, then those in next, then next's own base
    // URL. With "lmstudio" known at A, and next on "ollama" at B with an empty map, both entries
    // are kept.
    QMap<QString, QString> urls = previous.baseUrlByProvider;
    for (auto it = next.baseUrlByProvider.begin(); it != next.baseUrlByProvider.end(); ++it)
        urls.insert(it.key(), it.value());
    if (!next.baseUrl.trimmed().isEmpty())
        urls.insert(next.providerId, next.baseUrl);
    set(next.copyWith({.loaded = true, .baseUrlByProvider = urls}));

    auto writing = AppSettingsFile::update([next, urls](QJsonObject& settings) {
        settings.insert(kBaseUrlKey, next.baseUrl);
        settings.insert(kApiKeyKey, next.apiKey);
        settings.insert(kModelKey, next.model);
        settings.insert(kUseMapContextKey, next.useMapContext);
        settings.insert(kProviderIdKey, next.providerId);
        settings.insert(kCustomRequiresKeyKey, next.customRequiresApiKey);
        settings.insert(kEmbeddingModelKey, next.embeddingModel);
        settings.insert(kBaseUrlsKey, urlMapJson(urls));
    });
    co_await writing;
    if (!self)
        co_return;

    // Saving the evicted model again means it is wanted again. If the mark stayed, a later switch
    // away could be taken for one already handled and no unload would be sent.
    if (lastEvicted_ && lastEvicted_->providerId == next.providerId && lastEvicted_->model == next.model)
        lastEvicted_.reset();

    // Semantic search embeds every node again with the new engine.
    if (previous.embeddingModel != next.embeddingModel) {
        // While an import saves, its transaction holds the database; the nodes it brings carry no
        // vectors, so the clearing can wait for its commit without the window waiting too.
        auto importSaved = importDone();
        co_await importSaved;
        if (!self)
            co_return;
        // This shared pointer keeps the database alive while the clearing is suspended.
        const std::shared_ptr<AppDatabase> database = databaseProvider.in(scope_).database();
        auto clearing = database->embeddings().clearAll();
        co_await clearing;
        if (!self)
            co_return;
    }

    // The order matters: this step marks the model it evicts, and the next one, if the last loaded
    // record names the same model, sees the mark and clears the record without a second request.
    auto unloadingStale = unloadStaleModel(previous, next);
    co_await unloadingStale;
    if (!self)
        co_return;
    auto unloadingLast = unloadLastLoadedModel(next);
    co_await unloadingLast;
}

// Compares next with the value in use and leaves that value unchanged. When the same next is saved
// later, the eviction mark stops a second request, provided no model was used in between.
QCoro::Task<void> AiSettingsNotifier::releaseModelSwitchedAwayFrom(AiSettings next) {
    QPointer<AiSettingsNotifier> self(this);
    const AiSettings current = value();
    auto unloadingStale = unloadStaleModel(current, next);
    co_await unloadingStale;
    if (!self)
        co_return;
    auto unloadingLast = unloadLastLoadedModel(next);
    co_await unloadingLast;
}

std::optional<QString> AiSettingsNotifier::consumeMigrationNotice() {
    return std::exchange(migratedFromProviderId_, std::nullopt);
}

// A model asked to go counts as gone only until a request uses a model again: a chat after the
// switch, with the switch not saved, loads it anew.
bool AiSettingsNotifier::sameAsEvicted(const StaleLoadedModel& model) const {
    // Example: a model evicted at a count of 5 is skipped while the count stays 5. One chat makes
    // it 6, the mark no longer holds, and the next switch asks the runtimes again.
    return lastEvicted_ && evictedAtUse_ == unloading_.uses() &&
           lastEvicted_->providerId == model.providerId && lastEvicted_->model == model.model &&
           sameEndpointForm(lastEvicted_->baseUrl) == sameEndpointForm(model.baseUrl);
}

QCoro::Task<void> AiSettingsNotifier::unloadStaleModel(AiSettings previous, AiSettings next) {
    if (isDisposed())
        co_return;
    const std::optional<StaleLoadedModel> stale = staleModelAfterSwitch(previous, next);
    if (!stale) {
        log(QStringLiteral("[unload] nothing stale: saved %1/%2 @ %3 -> %4/%5 @ %6")
                .arg(previous.providerId, previous.model, previous.baseUrl, next.providerId, next.model,
                     next.baseUrl));
        co_return;
    }
    if (sameAsEvicted(*stale))
        co_return;
    // Marked before the await, so another switch that runs during the request does not ask for the
    // same model again.
    lastEvicted_ = stale;
    evictedAtUse_ = unloading_.uses();
    // No member is touched after this await, so no check that the holder still exists is needed.
    auto unloading = unloading_.unloadAtEndpoint(*stale);
    co_await unloading;
}

QCoro::Task<void> AiSettingsNotifier::unloadLastLoadedModel(AiSettings next) {
    if (isDisposed())
        co_return;
    QPointer<AiSettingsNotifier> self(this);
    // Taken before the request so that a use during it shows. With 5 here and a chat raising the
    // count to 6, the new record is kept and the mark, set at 5, is already out of date.
    const std::uint64_t usesBefore = unloading_.uses();
    const std::optional<StaleLoadedModel> recorded = unloading_.lastLoaded();
    const std::optional<StaleLoadedModel> unused = loadedModelUnusedBy(recorded, next);
    if (!unused) {
        log(QStringLiteral("[unload] last loaded: ") +
            (recorded ? recorded->toString() : QStringLiteral("none recorded")));
        co_return;
    }
    if (sameAsEvicted(*unused)) {
        // The runtimes were asked to free this model and none has been used since, so the record
        // has nothing left to report.
        unloading_.clearLastLoaded();
        co_return;
    }
    lastEvicted_ = unused;
    evictedAtUse_ = usesBefore;
    auto unloading = unloading_.unloadAtEndpoint(*unused);
    const bool freed = co_await unloading;
    // A request that ran meanwhile recorded what it loaded: that record stays for the next switch.
    if (freed && self && !self->isDisposed() && self->unloading_.uses() == usesBefore)
        self->unloading_.clearLastLoaded();
}

QString baseUrlForProvider(const QString& providerId, bool ignoreDefaultLocalUrl,
                           const QMap<QString, QString>& urlByProvider, const std::optional<QString>& previousBaseUrl) {
    const QString saved = urlByProvider.value(providerId).trimmed();
    if (!saved.isEmpty() && !isInventedLocalhost(saved, providerId, ignoreDefaultLocalUrl))
        return correctRuntimePort(saved, providerId);

    const QString previous = previousBaseUrl.value_or(QString()).trimmed();
    if (isLocalRuntimeProvider(providerId) && !previous.isEmpty() && uriWithHost(stripV1Suffix(previous)) &&
        !isLocalUrl(previous))
        return withPort(previous, defaultPortFor(providerId)).value_or(previous);

    if (ignoreDefaultLocalUrl && isLocalRuntimeProvider(providerId))
        return QString();
    return providerById(providerId).defaultBaseUrl;
}

std::optional<StaleLoadedModel> staleModelAfterSwitch(const AiSettings& previous, const AiSettings& next) {
    // Before loading has finished the value is only a placeholder, so no model can be stale. A
    // blank model or URL leaves nothing to address an unload to.
    if (!previous.loaded || !isLocalRuntimeProvider(previous.providerId) || previous.model.trimmed().isEmpty() ||
        previous.baseUrl.trimmed().isEmpty())
        return std::nullopt;
    // Differences in letter case alone do not make a new endpoint, and a change of API key or
    // embedding model is no switch. Going from "qwen2.5:7b" to another model on the same endpoint
    // returns "qwen2.5:7b".
    if (previous.providerId == next.providerId && previous.model == next.model &&
        sameEndpointForm(previous.baseUrl) == sameEndpointForm(next.baseUrl))
        return std::nullopt;
    return StaleLoadedModel{previous.providerId, previous.baseUrl.trimmed(), previous.model.trimmed()};
}

}  // namespace idealoom
