/*
 * Runs one recovery step for the encryption session at a time, without its caller waiting. A
 * request is refused while the busy flag is up; otherwise the flag goes up and a detached
 * coroutine turns the action into a session call. The flag drops again whether that call returned
 * or threw, and a signal reports each change of it.
 */
#include "features/security/data_dir_recovery.h"

#include <QPointer>
#include <exception>

#include "features/security/encryption_session.h"
#include "platform/async/detached.h"
#include "platform/plugins/plugin_registry.h"

namespace idealoom {
namespace {

std::optional<QString> chooseWithPlugin() {
    auto* registry = platform::PluginRegistry::current();
    if (!registry || !registry->fileDialogs())
        throw std::runtime_error("no folder chooser registered");
    return registry->fileDialogs()->chooseFolder(QStringLiteral("Choose a data directory"));
}

}  // namespace

DataDirRecovery::DataDirRecovery(EncryptionSession& session, FolderChooser chooser, QObject* parent)
    : QObject(parent), session_(session), chooser_(chooser ? std::move(chooser) : FolderChooser(chooseWithPlugin)) {}

bool DataDirRecovery::run(Action action) {
    if (busy_)
        return false;
    // Raised before the coroutine starts, so an action that ends without suspending still lowers
    // it last.
    setBusy(true);
    platform::spawnDetached(perform(action));
    return true;
}

platform::GuardedTask<void> DataDirRecovery::perform(Action action) {
    std::exception_ptr failure;
    try {
        switch (action) {
        case Action::retry:
            co_await session_.reload();
            break;
        case Action::chooseDirectory:
            if (const auto folder = chooser_())
                co_await session_.switchDataDirectory(*folder);
            break;
        case Action::resetToDefault:
            co_await session_.switchDataDirectory(std::nullopt);
            break;
        case Action::startWithEmptyDatabase:
            co_await session_.startWithEmptyDatabase();
            break;
        }
    } catch (...) {
        // Kept until the busy state has ended, then thrown on to whoever runs the task.
        failure = std::current_exception();
    }
    setBusy(false);
    if (failure)
        std::rethrow_exception(failure);
}

void DataDirRecovery::setBusy(bool busy) {
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged(busy);
}

}  // namespace idealoom
