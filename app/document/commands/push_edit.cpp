/*
 * Runs an edit, an undo or a redo on a map's history and turns an exception from it into a log
 * entry and a message for the user. The three entry points share the same reporting: the text goes
 * to a notice on the widget's overlay, or into writeFailureNoticeProvider when there is none. Only
 * pushEdit tells its caller whether the step succeeded.
 */
#include "document/commands/push_edit.h"

#include <QWidget>
#include <exception>

#include "core/logging/logger.h"
#include "core/storage/write_failure.h"
#include "document/commands/command_stack_provider.h"
#include "document/commands/map_edit_undo.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {
namespace {

// A null `shownOn` takes the same fallback as a widget without an overlay host.
void tellEditFailed(platform::StateScope& scope, QWidget* shownOn, const QString& what,
                    std::exception_ptr failure) {
    const QString text = writeFailureText(what, failure);
    if (auto* host = shownOn ? platform::OverlayHost::of(shownOn) : nullptr) {
        platform::NoticeOptions options = platform::NoticeOptions::untilDismissed();
        options.closable = true;
        platform::showNotice(host, text, std::move(options));
        return;
    }
    writeFailureNoticeProvider.in(scope).set(text);
}

QString inQuotes(const std::optional<QString>& description) {
    return QStringLiteral("\u201C") + description.value_or(QStringLiteral("edit")) + QStringLiteral("\u201D");
}

}  // namespace

bool pushEdit(platform::StateScope& scope, const QString& mapId, std::shared_ptr<EditorCommand> command,
              QWidget* shownOn) {
    // Read before the push, which moves `command` away and leaves nothing to ask in the handler.
    const QString description = command->description();
    try {
        commandStackProvider(scope, mapId).push(std::move(command));
        return true;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        logError(QStringLiteral("[edits] ") + description + QStringLiteral(" failed"), failure);
        tellEditFailed(scope, shownOn, QStringLiteral("Could not save the change ") + inQuotes(description),
                       failure);
        return false;
    }
}

// The id and the widget pointer are taken by value because the coroutine can suspend: its frame
// keeps them, and the QPointer turns null if the widget is destroyed meanwhile. `scope` is a
// reference and must outlive the task.
QCoro::Task<void> undoEdit(platform::StateScope& scope, QString mapId, QPointer<QWidget> shownOn) {
    // Asked before the undo, while the step to be undone is still the one the history describes.
    const std::optional<QString> description = commandStackProvider(scope, mapId).undoDescription();
    std::exception_ptr failure;
    try {
        co_await undoMapEdit(scope, mapId);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logError(QStringLiteral("[edits] undo failed"), failure);
    tellEditFailed(scope, shownOn, QStringLiteral("Could not undo ") + inQuotes(description), failure);
}

// Runs without suspending, so a plain widget pointer and a reference to the id are enough here.
void redoEdit(platform::StateScope& scope, const QString& mapId, QWidget* shownOn) {
    const std::optional<QString> description = commandStackProvider(scope, mapId).redoDescription();
    try {
        redoMapEdit(scope, mapId);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        logError(QStringLiteral("[edits] redo failed"), failure);
        tellEditFailed(scope, shownOn, QStringLiteral("Could not redo ") + inQuotes(description), failure);
    }
}

}  // namespace idealoom
