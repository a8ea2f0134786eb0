#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

namespace idealoom {

namespace platform {
class StateScope;
}

// How long unloading waits: for each runtime's answer (unload, or the list of loaded models), and
// for each unload at quit. The waiting stops, not the work: a late unload goes on by itself.
struct UnloadTimings {
    std::chrono::milliseconds perRuntime{6000};
    std::chrono::milliseconds atExit{3000};
};

// The provider ids to ask, in order: the given one, then every other local runtime of the known
// providers ("lmstudio" gives lmstudio, ollama; any other id gives itself, ollama, lmstudio).
QStringList unloadCandidateProviders(const QString& providerId);

// Frees the model at the endpoint, whichever runtime holds it, shown as the unloading activity
// meanwhile: the labelled runtime first and, with askEveryRuntime, the other local runtime, then
// a sweep of everything they report in memory there. True when anything was freed. Never fails.
QCoro::Task<bool> unloadModelAtEndpoint(platform::StateScope& read, QString baseUrl, QString model, QString providerId,
                                        bool askEveryRuntime = true, UnloadTimings timings = {});

// Unloads every model the candidate runtimes report in memory at the endpoint. True when any went.
QCoro::Task<bool> sweepResidentModels(platform::StateScope& read, QString providerId, QString baseUrl,
                                      UnloadTimings timings = {});

// At quit: the last loaded model (asking only the runtime that loaded it), then the settings'
// model unless that is the same model of the same provider; each abandoned after its time.
QCoro::Task<void> unloadLocalModelOnExit(platform::StateScope& read, UnloadTimings timings = {});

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

// Reports "closing", runs beforeClose, reports "painted", unloads, reports "unloaded", hides the
// window, reports "hidden" and destroys the window. Failures of the unload and of hiding are
// ignored; only a failing report or destroy reaches the caller.
QCoro::Task<void> closeAfterFreeingModel(QuitActions actions, platform::StateScope& read);

}  // namespace idealoom
