#pragma once

#include <QString>
#include <memory>

#include "ai/runtime/local_runtime_client.h"
#include "platform/state/family.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

class OllamaClient;
class LmStudioClient;

using OllamaClientHolder = platform::StateHolder<std::shared_ptr<OllamaClient>>;
using LmStudioClientHolder = platform::StateHolder<std::shared_ptr<LmStudioClient>>;
using LocalRuntimeClientHolder = platform::StateHolder<std::shared_ptr<LocalRuntimeClient>>;
using LocalRuntimeClientFamily = platform::Family<QString, LocalRuntimeClientHolder>;

// The two runtime clients, each made once at first use with an HTTP client of its own and kept
// for the program's run.
extern const platform::Provider<OllamaClientHolder> ollamaClientProvider;
extern const platform::Provider<LmStudioClientHolder> lmStudioClientProvider;

// The client for a provider id: "lmstudio" gives LM Studio's, every other id Ollama's.
extern const platform::Provider<LocalRuntimeClientFamily> localRuntimeClientProvider;

// The client of the provider in the scope, never null.
std::shared_ptr<LocalRuntimeClient> localRuntimeClientFor(platform::StateScope& read, const QString& providerId);

}  // namespace idealoom
