/*
 * Sizes a context window for a prompt: a rough token estimate, rounding up to whole steps, and
 * fitting under an optional limit.
 */
#include "ai/requests/context_window.h"

#include <algorithm>

namespace idealoom {

int estimateRequestTokens(const ChatMessages& messages, int reserveTokens) {
    int tokens = reserveTokens;
    for (const ChatMessage& message : messages)
        tokens += int((message.content().size() + 2) / 3);
    return tokens;
}

namespace context_window_internal {

std::int64_t wholeSteps(std::int64_t promptTokens) {
    // The division rounds up: 4097 tokens give two steps, 8192, and zero tokens still give 4096.
    return step * std::max<std::int64_t>(1, (promptTokens + step - 1) / step);
}

std::optional<std::int64_t> fitUnder(std::optional<std::int64_t> limit, std::int64_t promptTokens) {
    const std::int64_t whole = wholeSteps(promptTokens);
    if (!limit)
        return whole;
    const std::int64_t room = std::max(*limit, step);
    if (room < promptTokens)
        return std::nullopt;
    // With a limit of 6000 and a prompt of 5000, the whole size 8192 is cut to 6000.
    return std::min(room, whole);
}

std::optional<std::int64_t> smallerOf(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (a && b)
        return std::min(*a, *b);
    return a ? a : b;
}

QString textOf(std::optional<std::int64_t> value) { return value ? QString::number(*value) : QStringLiteral("null"); }

}  // namespace context_window_internal
}  // namespace idealoom
