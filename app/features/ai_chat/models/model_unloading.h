#pragma once

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace idealoom {

namespace platform {
class StateScope;
}

// What the window's owner hands the quit sequence.
struct QuitActions {
    std::function<void()> destroyWindow;
    std::function<void()> hideWindow;
    // Writes the step to the log; a failure here ends the sequence.
    std::function<QCoro::Task<void>(QString step)> reportStep;
    // Marks the program as closing and waits until that is on screen.
    std::function<QCoro::Task<void>()> beforeClose;
    // Frees the local models; by default unloadLocalModelOnExit.
    std::function<QCoro::Task<void>(platform::StateScope& read)> unloadModels;
};

// Frees the local models the program loaded, each unload abandoned after 3 s. No local runtime
// client exists in this build, so no model can have been loaded and there is nothing to free.
QCoro::Task<void> unloadLocalModelOnExit(platform::StateScope& read);

// Reports "closing", runs beforeClose, reports "painted", unloads, reports "unloaded", hides the
// window, reports "hidden" and destroys the window. Failures of the unload and of hiding are
// ignored; only a failing report or destroy reaches the caller.
QCoro::Task<void> closeAfterFreeingModel(QuitActions actions, platform::StateScope& read);

}  // namespace idealoom
