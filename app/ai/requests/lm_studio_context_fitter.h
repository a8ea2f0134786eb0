#pragma once

#include <memory>

#include "ai/requests/context_window.h"

namespace idealoom {

class LmStudioClient;
class ContextLimitsNotifier;
class ModelActivityNotifier;

// LM Studio fixes the context length when it loads a model, so this fitter reloads the model over
// the websocket when the loaded window is too small, one step lower after each failed load. It
// never answers offloaded.
class LmStudioContextFitter final : public ContextWindowFitter {
public:
    static constexpr int maxLoadAttempts = 3;

    // `activity` may be null: loads and unloads are then not shown.
    LmStudioContextFitter(std::shared_ptr<LmStudioClient> client, ModelActivityNotifier* activity,
                          ContextLimitsNotifier& limits);

    QCoro::Task<ContextFit> ensureRoomFor(int promptTokens, AiSettings settings) override;

private:
    QCoro::Task<bool> unload(const AiSettings& settings);
    QCoro::Task<bool> load(const AiSettings& settings, std::int64_t window);

    std::shared_ptr<LmStudioClient> client_;
    ModelActivityNotifier* activity_;
    ContextLimitsNotifier& limits_;
};

}  // namespace idealoom
