/*
 * Runs the quit as one coroutine in a fixed order, where unloading and hiding may fail without
 * stopping it and destroying the window comes last.
 */
#include "features/ai_chat/models/model_unloading.h"

#include "core/logging/logger.h"

namespace idealoom {

QCoro::Task<void> unloadLocalModelOnExit(platform::StateScope&) { co_return; }

// actions is taken by value so that the callbacks live in the coroutine's frame across each wait;
// read is a reference and must outlive the task.
QCoro::Task<void> closeAfterFreeingModel(QuitActions actions, platform::StateScope& read) {
    co_await actions.reportStep(QStringLiteral("closing"));
    co_await actions.beforeClose();
    co_await actions.reportStep(QStringLiteral("painted"));
    // Freeing memory is a courtesy: the quit goes on whatever the runtimes do.
    try {
        auto unload = actions.unloadModels ? actions.unloadModels : unloadLocalModelOnExit;
        co_await unload(read);
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[unload] exit unload failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
    }
    co_await actions.reportStep(QStringLiteral("unloaded"));
    try {
        actions.hideWindow();
    } catch (...) {
    }
    co_await actions.reportStep(QStringLiteral("hidden"));
    actions.destroyWindow();
}

}  // namespace idealoom
