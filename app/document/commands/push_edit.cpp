#include "document/commands/push_edit.h"

#include <exception>

#include "core/logging/logger.h"
#include "document/commands/command_stack_provider.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {

bool pushEdit(platform::StateScope& scope, const QString& mapId, std::shared_ptr<EditorCommand> command,
              QWidget* shownOn) {
    const QString description = command->description();
    try {
        commandStackProvider(scope, mapId).push(std::move(command));
        return true;
    } catch (const std::exception& error) {
        logError(QStringLiteral("[edits] ") + description + QStringLiteral(" failed"), &error);
        if (auto* host = shownOn ? platform::OverlayHost::of(shownOn) : nullptr)
            platform::showNotice(host, QStringLiteral("Could not save the change"));
        return false;
    }
}

}  // namespace idealoom
