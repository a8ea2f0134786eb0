#pragma once

#include <cstdint>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "ai/models/ai_settings.h"
#include "core/models/chat_message.h"

namespace idealoom {

using ChatMessages = std::vector<ChatMessage>;

// What a fitter answers: whether the model will run partly outside GPU memory, and the context
// length to ask for (none when nothing is known).
struct ContextFit {
    bool offloaded = false;
    std::optional<std::int64_t> window;

    bool operator==(const ContextFit&) const = default;
};

// Makes a local runtime able to hold a prompt, or says which window to ask for. Refuses with
// AiPromptTooLargeException when no window can hold it.
class ContextWindowFitter {
public:
    virtual ~ContextWindowFitter() = default;
    virtual QCoro::Task<ContextFit> ensureRoomFor(int promptTokens, AiSettings settings) = 0;
};

// The reserve plus a third of every message's length in UTF-16 code units, rounded up per message.
int estimateRequestTokens(const ChatMessages& messages, int reserveTokens);

namespace context_window_internal {
inline constexpr std::int64_t step = 4096;
// The most any request asks of a model whose runtime names no maximum: the longest context the
// curated families take. A window beyond what a model takes fails at best and, at worst, makes the
// runtime reserve memory for millions of tokens.
inline constexpr std::int64_t largestWindowWhenUnknown = 131072;
// The smallest whole number of steps that holds the prompt, at least one step.
std::int64_t wholeSteps(std::int64_t promptTokens);
// The window under a limit: the limit (at least one step) when it holds the prompt, capped at the
// whole-step size; none when it cannot hold it; the whole-step size without a limit.
std::optional<std::int64_t> fitUnder(std::optional<std::int64_t> limit, std::int64_t promptTokens);
// The smaller of the two that exist.
std::optional<std::int64_t> smallerOf(std::optional<std::int64_t> a, std::optional<std::int64_t> b);
QString textOf(std::optional<std::int64_t> value);
}  // namespace context_window_internal

}  // namespace idealoom
