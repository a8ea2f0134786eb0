#pragma once

#include <qcoro/qcorotask.h>
#include <QMap>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "ai/models/ai_settings.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

// What the settings holder asks of the local runtimes when the user switches away from a model:
// the record of the model last used, and an unload that asks every runtime at the endpoint.
struct AiSettingsUnloading {
    std::function<std::optional<StaleLoadedModel>()> lastLoaded;
    std::function<void()> clearLastLoaded;
    // True when some runtime freed memory; never fails.
    std::function<QCoro::Task<bool>(StaleLoadedModel model)> unloadAtEndpoint;
    // Counts the requests that used a model (LastLoadedModelNotifier::uses): an eviction holds
    // only until the next use.
    std::function<std::uint64_t()> uses;
};

// Holds the AI settings of the whole run. Creating it starts loading them from the settings file
// (with the one-time move out of the preferences store); until that has finished the value is
// AiSettings::initial() with `loaded` false. After loading the provider is always a local runtime:
// any other is switched to Ollama on this machine with "qwen2.5:7b", and saved.
class AiSettingsNotifier : public platform::StateHolder<AiSettings> {
    Q_OBJECT
public:
    // Empty unloading parts use the local runtimes reached through `scope`.
    explicit AiSettingsNotifier(platform::StateScope& scope, AiSettingsUnloading unloading = {});
    // A holder that starts from settings already at hand and loads nothing (tests override the
    // program's holder with one).
    AiSettingsNotifier(platform::StateScope& scope, AiSettings settings, AiSettingsUnloading unloading = {});

    // Applies next at once (watchers see it before anything is written), writes the eight keys,
    // clears the node embeddings when the embedding model changed, then asks the runtimes to free
    // the model the new value no longer uses. Failures of the write and the database reach the caller.
    QCoro::Task<void> save(AiSettings next);
    // Frees the model that next would switch away from, saving nothing.
    QCoro::Task<void> releaseModelSwitchedAwayFrom(AiSettings next);
    // The provider id that loading switched away from, once; none afterwards.
    std::optional<QString> consumeMigrationNotice();

    // Done when the load that construction started has finished (at once when it has).
    QCoro::Task<void> whenLoaded();

signals:
    void loadFinished();

private:
    QCoro::Task<void> load();
    QCoro::Task<void> unloadStaleModel(AiSettings previous, AiSettings next);
    QCoro::Task<void> unloadLastLoadedModel(AiSettings next);
    bool sameAsEvicted(const StaleLoadedModel& model) const;

    platform::StateScope& scope_;
    AiSettingsUnloading unloading_;
    std::optional<QString> migratedFromProviderId_;
    std::optional<StaleLoadedModel> lastEvicted_;
    // The uses counted when lastEvicted_ was asked to go: a later use loads it again.
    std::uint64_t evictedAtUse_ = 0;
    bool loadFinished_ = false;
};

inline const platform::Provider<AiSettingsNotifier> aiSettingsProvider{
    [](platform::StateScope& scope) { return std::make_unique<AiSettingsNotifier>(scope); }};

// The base URL to put into the URL field when the user picks a provider: the one saved for it
// (with a port that belongs to the other runtime corrected), else another machine the user was
// pointing at with this runtime's port, else the provider's default (empty for a local runtime
// when ignoreDefaultLocalUrl is set).
QString baseUrlForProvider(const QString& providerId, bool ignoreDefaultLocalUrl,
                           const QMap<QString, QString>& urlByProvider,
                           const std::optional<QString>& previousBaseUrl = std::nullopt);

// The local model of previous that next no longer uses, or none.
std::optional<StaleLoadedModel> staleModelAfterSwitch(const AiSettings& previous, const AiSettings& next);

}  // namespace idealoom
