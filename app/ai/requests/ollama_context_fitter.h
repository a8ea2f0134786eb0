#pragma once

#include <QString>
#include <memory>

#include "ai/requests/context_window.h"

namespace idealoom {

class OllamaClient;
class ContextLimitsNotifier;

// Ollama takes the context length with every request, so this fitter only picks the number,
// learning from the memory the resident model takes. It never refuses a prompt in practice: one
// above the affordable size runs with a spill.
class OllamaContextFitter final : public ContextWindowFitter {
public:
    OllamaContextFitter(std::shared_ptr<OllamaClient> client, QString providerId, ContextLimitsNotifier& limits);

    QCoro::Task<ContextFit> ensureRoomFor(int promptTokens, AiSettings settings) override;

private:
    QCoro::Task<void> learnFromResident(QString key, AiSettings settings, std::int64_t contextLength,
                                        std::optional<std::int64_t> size, std::optional<std::int64_t> sizeVram);

    std::shared_ptr<OllamaClient> client_;
    QString providerId_;
    ContextLimitsNotifier& limits_;
};

}  // namespace idealoom
