/*
 * Frees local models from memory, on demand and at quit. An unload asks the candidate runtimes one
 * after another, each under its own time limit, and can fall back to sweeping everything they
 * report as loaded; runtime errors become log lines and the result is a plain bool. The quit path
 * puts a second, outer limit around such unloads, and the closing of the window goes on whatever
 * comes back. The StateScope is held by reference across suspensions, so it has to outlive these
 * coroutines, including work that a time-out left running.
 */
#include "ai/session/model_unloading.h"

#include "ai/models/known_providers.h"
#include "ai/runtime/last_loaded_model.h"
#include "ai/runtime/runtime_clients.h"
#include "ai/session/ai_settings_provider.h"
#include "ai/session/model_activity.h"
#include "core/logging/logger.h"
#include "platform/async/time_limit.h"
#include "platform/state/state_scope.h"

namespace idealoom {
namespace {

// Rethrows the stored exception to regain its type; anything that is not a std::exception has no
// text to read and gets a fixed phrase.
QString describeError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return logging_internal::describe(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString timedOut(std::chrono::milliseconds limit) {
    return QStringLiteral("no answer within %1 ms").arg(limit.count());
}

// The runtime's answer within the limit; throws on a time-out, as on a failure.
template <typename T>
QCoro::Task<T> within(QCoro::Task<T> work, std::chrono::milliseconds limit) {
    // A time-out comes back as an empty result; turning it into an exception lets callers handle a
    // slow runtime in the same catch as a failing one.
    auto answer = co_await platform::withTimeLimit(std::move(work), limit);
    if (!answer)
        throw std::runtime_error(timedOut(limit).toStdString());
    co_return std::move(*answer);
}

QCoro::Task<bool> unloadAtEndpointNow(platform::StateScope& read, QString baseUrl, QString model, QString providerId,
                                      bool askEveryRuntime, UnloadTimings timings) {
    log(QStringLiteral("[unload] %1 at %2 (labelled %3)").arg(model, baseUrl, providerId));
    const QStringList candidates = askEveryRuntime ? unloadCandidateProviders(providerId) : QStringList{providerId};
    for (const QString& candidate : candidates) {
        // The try sits inside the loop, so a runtime that throws or times out costs only its own
        // turn; the first one to answer true ends the search.
        try {
            const auto client = localRuntimeClientFor(read, candidate);
            if (co_await within(client->unloadModel(baseUrl, model), timings.perRuntime)) {
                log(QStringLiteral("[unload] freed by ") + candidate);
                co_return true;
            }
            log(QStringLiteral("[unload] %1 declined").arg(candidate));
        } catch (...) {
            log(QStringLiteral("[unload] %1 failed: %2").arg(candidate, describeError(std::current_exception())));
        }
    }
    // With askEveryRuntime off, only the labelled runtime was asked, and the sweep is skipped as
    // well.
    if (!askEveryRuntime) {
        log(QStringLiteral("[unload] not freed by %1, and not chasing further").arg(providerId));
        co_return false;
    }
    if (co_await sweepResidentModels(read, providerId, baseUrl, timings))
        co_return true;
    log(QStringLiteral("[unload] nothing freed"));
    co_return false;
}

}  // namespace

QStringList unloadCandidateProviders(const QString& providerId) {
    QStringList candidates{providerId};
    for (const KnownAiProvider& row : knownAiProviders()) {
        // The given id already stands first, so it is passed over here and not asked twice.
        if (isLocalRuntimeProvider(row.id) && row.id != providerId)
            candidates << row.id;
    }
    return candidates;
}

QCoro::Task<bool> unloadModelAtEndpoint(platform::StateScope& read, QString baseUrl, QString model, QString providerId,
                                        bool askEveryRuntime, UnloadTimings timings) {
    auto& activity = modelActivityProvider.in(read);
    // One activity spans the whole search, sweep included, rather than one for each runtime.
    co_return co_await activity.track(
        ModelActivityKind::unloading, unloadAtEndpointNow(read, baseUrl, model, providerId, askEveryRuntime, timings),
        model);
}

QCoro::Task<bool> sweepResidentModels(platform::StateScope& read, QString providerId, QString baseUrl,
                                      UnloadTimings timings) {
    bool freed = false;
    for (const QString& candidate : unloadCandidateProviders(providerId)) {
        // A throw gives up this runtime's remaining models, but freed keeps what already went and
        // the next runtime still gets its turn.
        try {
            const auto client = localRuntimeClientFor(read, candidate);
            const QStringList loaded = co_await within(client->loadedModels(baseUrl), timings.perRuntime);
            log(QStringLiteral("[unload] %1 holds %2")
                    .arg(candidate, loaded.isEmpty() ? QStringLiteral("nothing") : loaded.join(QStringLiteral(", "))));
            for (const QString& model : loaded) {
                if (co_await within(client->unloadModel(baseUrl, model), timings.perRuntime)) {
                    log(QStringLiteral("[unload] freed %1 by %2").arg(model, candidate));
                    freed = true;
                }
            }
        } catch (...) {
            log(QStringLiteral("[unload] %1 sweep failed: %2").arg(candidate, describeError(std::current_exception())));
        }
    }
    co_return freed;
}

QCoro::Task<void> unloadLocalModelOnExit(platform::StateScope& read, UnloadTimings timings) {
    const std::optional<StaleLoadedModel> last = lastLoadedModelProvider.in(read).value();
    const AiSettings settings = aiSettingsProvider.in(read).value();
    const QString model = settings.model.trimmed();
    if (last) {
        try {
            // This limit covers the whole unload. With the defaults it is 3000 ms against 6000 ms
            // for a single runtime, so it runs out first.
            const auto done = co_await platform::withTimeLimit(
                unloadModelAtEndpoint(read, last->baseUrl, last->model, last->providerId, false, timings), timings.atExit);
            if (!done)
                throw std::runtime_error(timedOut(timings.atExit).toStdString());
        } catch (...) {
            log(QStringLiteral("[exit] unload of %1 did not complete: %2")
                    .arg(last->model, describeError(std::current_exception())));
        }
        // The same model has had its attempt, so it gets no second one, even if the first failed
        // or timed out. The base URL plays no part in the comparison.
        if (last->model == model && last->providerId == settings.providerId)
            co_return;
    }
    if (!isLocalRuntimeProvider(settings.providerId) || model.isEmpty())
        co_return;
    try {
        co_await platform::withTimeLimit(
            unloadModelAtEndpoint(read, settings.baseUrl, model, settings.providerId, true, timings), timings.atExit);
    } catch (...) {
    }
}

// The actions come by value, so the callbacks live in the coroutine frame across every co_await.
QCoro::Task<void> closeAfterFreeingModel(QuitActions actions, platform::StateScope& read) {
    co_await actions.reportStep(QStringLiteral("closing"));
    co_await actions.beforeClose();
    co_await actions.reportStep(QStringLiteral("painted"));
    // Freeing memory is a courtesy: the quit goes on whatever the runtimes do.
    try {
        // An unset std::function tests false, which selects the default unload.
        if (actions.unloadModels)
            co_await actions.unloadModels(read);
        else
            co_await unloadLocalModelOnExit(read);
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[unload] exit unload failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
    }
    co_await actions.reportStep(QStringLiteral("unloaded"));
    try {
        // Caught on its own, so that a window that fails to hide is still destroyed below.
        actions.hideWindow();
    } catch (...) {
    }
    co_await actions.reportStep(QStringLiteral("hidden"));
    actions.destroyWindow();
}

}  // namespace idealoom
