/*
 * Gives a prompt room in LM Studio by reusing the loaded instance when its window suffices, and
 * otherwise by unloading it and loading the model again at a computed window. That window comes
 * from the runtime's maximum and the limits remembered for this address and model, and the outcome
 * of each load is reported back to those limits.
 */
#include "ai/requests/lm_studio_context_fitter.h"

#include "ai/models/ai_failures.h"
#include "ai/runtime/context_limits.h"
#include "ai/runtime/lm_studio_client.h"
#include "ai/session/model_activity.h"
#include "core/logging/logger.h"

namespace idealoom {

using namespace context_window_internal;

LmStudioContextFitter::LmStudioContextFitter(std::shared_ptr<LmStudioClient> client, ModelActivityNotifier* activity,
                                             ContextLimitsNotifier& limits)
    : client_(std::move(client)), activity_(activity), limits_(limits) {}

QCoro::Task<bool> LmStudioContextFitter::unload(const AiSettings& settings) {
    auto action = client_->unloadModel(settings.baseUrl, settings.model);
    if (!activity_)
        co_return co_await std::move(action);
    co_return co_await activity_->track(ModelActivityKind::unloading, std::move(action), settings.model);
}

QCoro::Task<bool> LmStudioContextFitter::load(const AiSettings& settings, std::int64_t window) {
    auto action = client_->loadModelWithContext(settings.baseUrl, settings.model, window);
    if (!activity_)
        co_return co_await std::move(action);
    co_return co_await activity_->track(ModelActivityKind::loading, std::move(action), settings.model);
}

QCoro::Task<ContextFit> LmStudioContextFitter::ensureRoomFor(int promptTokens, AiSettings settings) {
    const QString key = contextLimitKey(settings.baseUrl, settings.model, QStringLiteral("lmstudio"));
    const std::int64_t prompt = promptTokens;
    const LmStudioClient::ContextWindow current = co_await client_->contextWindow(settings.baseUrl, settings.model);
    const ContextLimit limit = limits_.limitFor(key).value_or(ContextLimit{});
    // A list without lengths (the OpenAI-compatible one) names no maximum: never load beyond
    // what any curated model takes.
    const std::optional<std::int64_t> maximum =
        current.max ? current.max : std::optional(largestWindowWhenUnknown);
    // A remembered ceiling can only lower the bound: a maximum of 131072 with a ceiling of 16384
    // gives 16384.
    const std::optional<std::int64_t> bound = smallerOf(maximum, limit.ceiling);

    // Room for the prompt is not enough for reuse. With 32768 loaded, a bound of 16384 and a
    // prompt of 5000, the model is loaded again at 8192.
    if (current.loaded && *current.loaded >= prompt && (!bound || *current.loaded <= *bound)) {
        log(QStringLiteral("[fit] reuse %1 for %2 (bound %3) %4")
                .arg(*current.loaded)
                .arg(prompt)
                .arg(textOf(bound), settings.model));
        co_return ContextFit{false, *current.loaded};
    }
    std::optional<std::int64_t> window = fitUnder(bound, prompt);
    if (!window) {
        // The ceiling alone may rule the prompt out. If the limits allow another probe, the window
        // is computed from the maximum only.
        const std::optional<std::int64_t> aboveCeiling = fitUnder(maximum, prompt);
        if (aboveCeiling && limits_.allowReprobe(key))
            window = aboveCeiling;
    }
    if (!window) {
        const std::int64_t available = bound ? *bound : current.loaded ? *current.loaded : prompt;
        throw AiPromptTooLargeException(promptTokens, int(available));
    }
    // The old instance has to go before a load; if it stays, the refusal names the length it is
    // loaded at.
    if (current.loaded && !co_await unload(settings))
        throw AiPromptTooLargeException(promptTokens, int(*current.loaded));
    // Every load starts another instance: one already in memory at a length nobody names goes
    // first. When it will not go, it answers at its own length rather than beside a copy.
    if (!current.loaded && (current.loadedAtUnknownLength || current.stateUnknown)) {
        // With an unknown state a failed unload does not prove that an instance exists, so only a
        // known one ends the attempt here.
        const bool unloaded = co_await unload(settings);
        if (!unloaded && current.loadedAtUnknownLength) {
            log(QStringLiteral("[fit] %1 is loaded at a length LM Studio does not list and would not unload; "
                               "asking it as loaded")
                    .arg(settings.model));
            co_return ContextFit{};
        }
    }

    std::int64_t w = *window;
    for (int attempt = 0; attempt < maxLoadAttempts; ++attempt) {
        log(QStringLiteral("[fit] load %1 at %2 for %3").arg(settings.model).arg(w).arg(prompt));
        if (co_await load(settings, w)) {
            co_await limits_.noteProven(key, w);
            co_return ContextFit{false, w};
        }
        co_await limits_.noteFailed(key, w);
        w -= step;
        // A window below the prompt could not hold it: from 12288 for 9000 tokens, the next step
        // down, 8192, is already too small.
        if (w < prompt)
            break;
    }
    // With no known window to fall back on, the empty fit lets the request go ahead without naming
    // one.
    if (!current.loaded)
        co_return ContextFit{};
    throw AiPromptTooLargeException(promptTokens, int(*current.loaded));
}

}  // namespace idealoom
