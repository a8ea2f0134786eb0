#pragma once

#include "platform/plugins/plugin_registry.h"

namespace idealoom::runner {

class RunnerWindow;

// Registers the seven plug-ins in their fixed order: file dialogs, ONNX inference, secure storage,
// screen information, the SQLCipher library, URL opening, window management.
void registerNativePlugins(platform::PluginRegistry& registry, RunnerWindow* window);

// The keychain service name under which the secure-storage plug-in keeps its secrets.
inline constexpr const char* kSecureStorageService = "idealoom";

}  // namespace idealoom::runner
