/*
 * Picks the context window for a prompt before it is sent to an Ollama model, and learns from the
 * model already in memory. ensureRoomFor first lets learnFromResident record in the shared limits
 * whether the loaded window fitted the GPU, and only then reads those limits. It keeps the loaded
 * window if that will do, else sizes a new one, or throws AiPromptTooLargeException when the
 * prompt cannot be held.
 */
#include "ai/requests/ollama_context_fitter.h"

#include <cmath>

#include "ai/models/ai_failures.h"
#include "ai/runtime/context_limits.h"
#include "ai/runtime/ollama_client.h"
#include "core/logging/logger.h"

namespace idealoom {

using namespace context_window_internal;

OllamaContextFitter::OllamaContextFitter(std::shared_ptr<OllamaClient> client, QString providerId,
                                         ContextLimitsNotifier& limits)
    : client_(std::move(client)), providerId_(std::move(providerId)), limits_(limits) {}

QCoro::Task<void> OllamaContextFitter::learnFromResident(QString key, AiSettings settings, std::int64_t contextLength,
                                                         std::optional<std::int64_t> size,
                                                         std::optional<std::int64_t> sizeVram) {
    // Missing sizes count as no spill, so the length is noted as proven unless both are known and
    // part of the model lies outside GPU memory.
    if (!size || !sizeVram || *sizeVram >= *size) {
        co_await limits_.noteProven(key, contextLength);
        co_return;
    }
    const std::int64_t spill = *size - *sizeVram;
    const std::optional<std::int64_t> perToken = co_await client_->kvBytesPerToken(settings.baseUrl, settings.model);
    std::optional<std::int64_t> target;
    if (perToken && *perToken >= 1) {
        // Turns the spilled bytes into tokens to give up, rounded up so that enough is freed. A
        // spill of 1,000,000 bytes at 1,000 per token costs 1,000 tokens: 8192 leaves 7192, which
        // a step of, say, 1024 would round down to 7168.
        const auto giveUp = static_cast<std::int64_t>(std::ceil(double(spill) / double(*perToken)));
        const std::int64_t remaining = contextLength - giveUp;
        if (remaining >= step)
            target = remaining / step * step;
        if (!target) {
            log(QStringLiteral("[fit] %1 spills at %2 by %3 bytes, more than its whole cache — the weights do not fit "
                               "this card, so the window is left alone")
                    .arg(settings.model)
                    .arg(contextLength)
                    .arg(spill));
            co_return;
        }
    }
    log(QStringLiteral("[fit] spilled %1 at %2 (%3 bytes off GPU) -> %4")
            .arg(settings.model)
            .arg(contextLength)
            .arg(spill)
            .arg(target ? QString::number(*target) : QStringLiteral("one rung down")));
    // The target is empty here only when the bytes per token are unknown or below 1.
    co_await limits_.noteSpilled(key, contextLength, target);
}

QCoro::Task<ContextFit> OllamaContextFitter::ensureRoomFor(int promptTokens, AiSettings settings) {
    const QString key = contextLimitKey(settings.baseUrl, settings.model, providerId_);
    const std::int64_t prompt = promptTokens;
    const auto resident = co_await client_->residentModel(settings.baseUrl, settings.model);
    const std::optional<std::int64_t> loaded = resident ? resident->contextLength : std::nullopt;
    if (loaded)
        co_await learnFromResident(key, settings, *loaded, resident->size, resident->sizeVram);

    const ContextLimit limit = limits_.limitFor(key).value_or(ContextLimit{});
    const std::optional<std::int64_t> bound = smallerOf(limit.ceiling, limit.affordable);
    // A loaded window above the bound is not reused even if the prompt fits, so a spill noted just
    // now leads to a smaller window.
    if (loaded && *loaded >= prompt && (!bound || *loaded <= *bound)) {
        log(QStringLiteral("[fit] reuse %1 for %2 (bound %3) %4").arg(*loaded).arg(prompt).arg(textOf(bound), settings.model));
        co_return ContextFit{false, *loaded};
    }
    ContextFit fit;
    fit.window = fitUnder(bound, prompt);
    if (!fit.window) {
        // The second try drops the affordable limit but keeps the ceiling: running partly off the
        // GPU is preferred to refusing the prompt.
        fit.window = fitUnder(limit.ceiling, prompt);
        if (fit.window) {
            log(QStringLiteral("[fit] %1 exceeds the affordable %2 for %3 — growing to %4 and accepting the spill")
                    .arg(prompt)
                    .arg(textOf(limit.affordable), settings.model)
                    .arg(*fit.window));
            fit.offloaded = true;
        }
    }
    if (!fit.window) {
        if (!limits_.allowReprobe(key)) {
            // The size reported is the ceiling, else the loaded window, else the prompt's own
            // length.
            const std::int64_t available = limit.ceiling ? *limit.ceiling : loaded ? *loaded : prompt;
            throw AiPromptTooLargeException(promptTokens, int(available));
        }
        // A permitted reprobe sizes the window from the prompt alone, past both learned limits.
        fit.window = wholeSteps(prompt);
    }
    // Never more than the model takes: a longer conversation is refused before anything is sent.
    if (*fit.window > step) {
        // A window of one step or less skips this lookup.
        const std::int64_t maximum = (co_await client_->maxContextLength(settings.baseUrl, settings.model))
                                         .value_or(largestWindowWhenUnknown);
        if (prompt > maximum) {
            log(QStringLiteral("[fit] %1 takes at most %2 tokens; the conversation needs %3")
                    .arg(settings.model)
                    .arg(maximum)
                    .arg(prompt));
            throw AiPromptTooLargeException(promptTokens, int(maximum));
        }
        // The prompt fits, but the rounded window may not: with a maximum of 5000, a prompt of
        // 4900 and a window of 5120 give 5000.
        fit.window = std::min(*fit.window, maximum);
    }
    log(QStringLiteral("[fit] num_ctx %1 for %2 %3").arg(*fit.window).arg(prompt).arg(settings.model));
    co_return fit;
}

}  // namespace idealoom
