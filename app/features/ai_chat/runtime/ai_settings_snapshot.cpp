/*
 * Reads the settings file asynchronously and takes the three values from one read, so they belong
 * together; a value that is not a string comes out empty.
 */
#include "features/ai_chat/runtime/ai_settings_snapshot.h"

#include <QJsonObject>

#include "core/storage/app_settings_file.h"

namespace idealoom {

QCoro::Task<AiSettingsSnapshot> readAiSettingsSnapshot(platform::StateScope&) {
    const QJsonObject settings = co_await AppSettingsFile::read();
    co_return AiSettingsSnapshot{settings.value(QStringLiteral("ai_provider_id")).toString(),
                                 settings.value(QStringLiteral("ai_base_url")).toString(),
                                 settings.value(QStringLiteral("ai_model")).toString()};
}

}  // namespace idealoom
