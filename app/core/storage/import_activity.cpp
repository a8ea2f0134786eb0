/*
 * Keeps the import's progress and its stop callback in two shared providers: the import publishes
 * its stage through one, and others end it through the other.
 */
#include "core/storage/import_activity.h"

#include "platform/async/signal_wait.h"
#include "platform/state/provider.h"

namespace idealoom {
namespace {

const platform::Provider<platform::StateHolder<ImportActivity>> importActivityProvider;
const platform::Provider<std::function<void()>> importStopProvider;

std::function<void()>& importStop() {
    return importStopProvider();
}

}  // namespace

platform::StateHolder<ImportActivity>& importActivity() {
    return importActivityProvider();
}

void setImportStop(std::function<void()> stop) {
    importStop() = std::move(stop);
}

void stopImport() {
    if (importStop())
        importStop()();
}

QCoro::Task<void> importDone() {
    platform::StateHolder<ImportActivity>& activity = importActivity();
    // A change may be mere progress, so the stage is tested again after each signal.
    while (activity.value().running())
        co_await platform::nextSignal(&activity, &platform::StateHolderBase::changed);
}

}  // namespace idealoom
