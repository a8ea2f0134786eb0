#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace idealoom {

namespace platform {
class StateScope;
}

// The part of the AI connection settings that unloading needs: which runtime, where, which model.
struct AiSettingsSnapshot {
    QString providerId;
    QString baseUrl;
    QString model;
};

// The AI settings as they are now. Until the AI settings have a holder of their own this reads
// the settings file's `ai_provider_id`, `ai_base_url` and `ai_model` (empty when missing).
QCoro::Task<AiSettingsSnapshot> readAiSettingsSnapshot(platform::StateScope& read);

}  // namespace idealoom
