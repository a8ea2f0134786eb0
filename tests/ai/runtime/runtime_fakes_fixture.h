/*
 * Hand-driven replacements for the processes, timers and runtimes that the AI runtime code depends
 * on. For a streamed command the test posts chunks and an exit into the mailbox of a
 * ScriptedCommand; runStreaming takes them out one at a time and sets the started, ended and
 * killed flags for the test to read. The watchdog clock keeps a list of its living alarms and
 * rings the newest on request. The runtime client answers from a table and writes unloads and
 * listings to a journal, and drainStream turns a stream into plain data.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ai/host/mailbox.h"
#include "ai/host/process_runner.h"
#include "ai/runtime/lm_studio_downloader.h"
#include "ai/runtime/local_runtime_client.h"
#include "support/async_helpers.h"

namespace idealoom::testing {

// A streamed command the test plays by hand: it writes chunks, exits, or never does.
class ScriptedCommand {
public:
    struct Chunk {
        QString text;
    };
    struct Exit {
        int code;
        QString standardError;
    };
    using Event = std::variant<Chunk, Exit>;

    void write(const QString& text) { box->post(Chunk{text}); }
    // Only posts the event; ended turns true when runStreaming takes it up. A code other than 0
    // becomes a ProcessFailure there.
    void exit(int code, const QString& standardError = {}) { box->post(Exit{code, standardError}); }

    bool started = false;
    bool ended = false;
    // Cancelled, or dropped by its listener while it ran.
    bool killed = false;
    QString executable;
    QStringList arguments;
    std::shared_ptr<runtime_internal::Mailbox<Event>> box = std::make_shared<runtime_internal::Mailbox<Event>>();
};

// Answers run() from a table and plays runStreaming() from a ScriptedCommand.
class FakeProcessRunner : public ProcessRunner {
public:
    // A running stream holds its own reference, so a test can put a fresh command here for the
    // next start.
    std::shared_ptr<ScriptedCommand> command = std::make_shared<ScriptedCommand>();
    std::vector<std::pair<QString, QStringList>> runs;
    std::function<ProcessResult(const QString&, const QStringList&)> answer = [](const QString&, const QStringList&) {
        return ProcessResult{0, {}, {}};
    };

    QCoro::Task<ProcessResult> run(QString executable, QStringList arguments) override {
        runs.emplace_back(executable, arguments);
        co_return answer(executable, arguments);
    }

    // Detached starts, recorded instead of run; an executable in failingStarts cannot be started.
    std::vector<std::pair<QString, QStringList>> detached;
    QStringList failingStarts;
    void startDetached(QString executable, QStringList arguments) override {
        // Thrown before the recording, so detached lists only starts that worked.
        if (failingStarts.contains(executable))
            throw ProcessStartError(executable, QStringLiteral("No such file or directory"));
        detached.emplace_back(executable, arguments);
    }

    QCoro::AsyncGenerator<QString> runStreaming(QString executable, QStringList arguments,
                                                platform::CancelToken cancel) override {
        const auto script = command;
        // The generator is lazy, so this stays false until the listener asks for the first item.
        script->started = true;
        script->executable = executable;
        script->arguments = arguments;
        struct Marker {
            std::shared_ptr<ScriptedCommand> script;
            // Runs when the coroutine returns, throws or is destroyed while suspended, so a
            // listener that drops the stream early still marks the command as killed.
            ~Marker() {
                if (!script->ended)
                    script->killed = true;
            }
        } marker{script};
        QObject context;
        // Captures the shared script and nothing else from the coroutine frame. Closing the box
        // gives the loop an empty event; that ends the stream without an exception, just as exit
        // code 0 does.
        cancel.onCancelled(&context, [script](const QString&) {
            script->killed = !script->ended;
            script->box->close();
        });
        for (;;) {
            auto event = co_await script->box->next();
            if (!event)
                co_return;
            if (const auto* chunk = std::get_if<ScriptedCommand::Chunk>(&*event)) {
                QString text = chunk->text;
                co_yield text;
                continue;
            }
            const auto& exit = std::get<ScriptedCommand::Exit>(*event);
            // Must be set before the throw or return, because Marker reads it on the way out;
            // otherwise a normal exit would count as a kill.
            script->ended = true;
            if (exit.code != 0)
                throw ProcessFailure(executable, arguments, exit.standardError.trimmed(), exit.code);
            co_return;
        }
    }
};

// A watchdog that rings only when the test says so.
class ManualWatchdogClock : public WatchdogClock {
public:
    class ManualAlarm : public Alarm {
    public:
        ManualAlarm(ManualWatchdogClock* clock, std::function<void()> onRing) : clock_(clock), ring(std::move(onRing)) {
            clock_->alarms_.push_back(this);
        }
        // Leaving the list here ties being armed to the lifetime of the handle: the caller disarms
        // by dropping it. The clock has to outlive its alarms.
        ~ManualAlarm() override { std::erase(clock_->alarms_, this); }

    private:
        ManualWatchdogClock* clock_;

    public:
        std::function<void()> ring;
    };

    std::unique_ptr<Alarm> start(std::chrono::milliseconds timeout, std::function<void()> ring) override {
        lastTimeout = timeout;
        ++starts;
        return std::make_unique<ManualAlarm>(this, std::move(ring));
    }

    bool isArmed() const { return !alarms_.empty(); }
    // Rings only the newest alarm and does not itself take it off the list; with none armed
    // nothing happens.
    void fire() {
        if (!alarms_.empty())
            alarms_.back()->ring();
    }

    int starts = 0;
    std::chrono::milliseconds lastTimeout{0};

private:
    std::vector<ManualAlarm*> alarms_;
};

// Reads a stream to its end (or its first failure) and keeps what it gave.
template <typename T>
struct Drained {
    std::vector<T> items;
    std::optional<QString> error;
};

// Taking the stream by value keeps it alive in this coroutine. Items read before a failure stay in
// the result next to the error.
template <typename T>
QCoro::Task<Drained<T>> drainStream(QCoro::AsyncGenerator<T> stream) {
    Drained<T> drained;
    try {
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            drained.items.push_back(*it);
            co_await ++it;
        }
    } catch (const std::exception& e) {
        drained.error = QString::fromUtf8(e.what());
    }
    co_return drained;
}

// A runtime whose answers the test sets per model; "hang" answers never come until released.
class FakeRuntimeClient : public LocalRuntimeClient {
public:
    enum class Answer { yes, no, fail, hang };

    explicit FakeRuntimeClient(QString clientName) : name(std::move(clientName)) {}

    QString name;
    std::map<QString, Answer> unloadAnswers;  // models not listed answer no
    // Both yes and no return the loaded list; only fail and hang change what a listing does.
    Answer listAnswer = Answer::yes;
    QStringList loaded;
    // Every call, in order: "unload <model> at <url>" or "list at <url>", prefixed by the name.
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    std::shared_ptr<Gate> release = std::make_shared<Gate>();

    QCoro::Task<bool> isReachable(QString) override { co_return true; }
    QCoro::Task<bool> hasModel(QString, QString) override { co_return false; }
    QCoro::Task<std::map<QString, std::int64_t>> installedSizes(QString) override { co_return {}; }
    // The journal entry comes before the answer, so a call that hangs or fails is recorded too.
    QCoro::Task<QStringList> loadedModels(QString baseUrl) override {
        *journal << name + QStringLiteral(" list at ") + baseUrl;
        co_await answerWith(listAnswer);
        co_return loaded;
    }
    QCoro::Task<bool> unloadModel(QString baseUrl, QString model) override {
        *journal << name + QStringLiteral(" unload ") + model + QStringLiteral(" at ") + baseUrl;
        const auto it = unloadAnswers.find(model);
        const Answer answer = it == unloadAnswers.end() ? Answer::no : it->second;
        co_await answerWith(answer);
        // A released hang ends as false here, since only yes counts.
        co_return answer == Answer::yes;
    }
    QCoro::AsyncGenerator<PullProgress> pullModel(QString, QString, platform::CancelToken) override { co_return; }
    DownloadProbeSupport probeSupportFor(const QString&) override { return DownloadProbeSupport::none; }
    QCoro::Task<std::vector<RuntimeDownloadSnapshot>> probeActiveDownloads(QString) override { co_return {}; }

private:
    QCoro::Task<void> answerWith(Answer answer) {
        if (answer == Answer::hang) {
            // This copy keeps the gate alive during the wait, even if the test puts a new one into
            // release.
            const auto gate = release;
            co_await passThrough(gate.get());
        }
        if (answer == Answer::fail)
            throw std::runtime_error("connection refused");
    }
};

}  // namespace idealoom::testing
