#include "core/storage/import_activity.h"

#include "platform/async/signal_wait.h"

namespace idealoom {

platform::StateHolder<ImportActivity>& importActivity() {
    static platform::StateHolder<ImportActivity> holder;
    return holder;
}

namespace {

std::function<void()>& importStop() {
    static std::function<void()> stop;
    return stop;
}

}  // namespace

void setImportStop(std::function<void()> stop) {
    importStop() = std::move(stop);
}

void stopImport() {
    if (importStop())
        importStop()();
}

QCoro::Task<void> importDone() {
    platform::StateHolder<ImportActivity>& activity = importActivity();
    while (activity.value().running())
        co_await platform::nextSignal(&activity, &platform::StateHolderBase::changed);
}

}  // namespace idealoom
