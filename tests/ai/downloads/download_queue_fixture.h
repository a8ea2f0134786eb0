/*
 * Lets a test drive the download queue step by step, with no network and no waiting for real time.
 * A start through the rig makes the queue ask a scripted runtime for a pull, whose coroutine then
 * waits on a mailbox until the test posts an item, an error or an end. The queue reads its time
 * from the rig's now, and polls when the manual ticker is ticked. Posted events take effect as
 * coroutines resume, so tests settle the events before they look at the state. The scope's
 * providers point back into the rig, which must therefore stay alive as long as the queue.
 */
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "ai/downloads/model_download_provider.h"
#include "ai/host/mailbox.h"
#include "ai/runtime/runtime_clients.h"
#include "platform/async/detached.h"
#include "platform/net/http_failure.h"
#include "platform/state/state_scope.h"
#include "support/async_helpers.h"

namespace idealoom::testing {

// One pull the test plays by hand: items, an error, or the end of the stream.
struct ScriptedPull {
    // Ends the stream without a done item.
    struct End {};
    // Posted by the cancel callback in pullModel, to wake a pull that waits on its box.
    struct Cancelled {};
    using Event = std::variant<PullProgress, QString, End, Cancelled>;

    QString model;
    QString baseUrl;
    bool cancelled = false;  // its token was cancelled
    bool finished = false;   // the stream has ended, whatever ended it
    std::shared_ptr<runtime_internal::Mailbox<Event>> box = std::make_shared<runtime_internal::Mailbox<Event>>();

    void send(PullProgress item) { box->post(std::move(item)); }
    // The text is thrown out of the stream as an exception. An error the runtime reports as an
    // item goes through send() with PullProgress::failed instead.
    void fail(const QString& text) { box->post(text); }
    void end() { box->post(End{}); }
};

// A runtime whose pulls, model checks and disk scan the test scripts. Cancelling a pull's token
// ends it the way the runtime's client does: Ollama's with the HTTP client's cancellation, LM
// Studio's by simply ending (LM Studio goes on with the transfer).
class ScriptedRuntime : public LocalRuntimeClient {
public:
    // With fail, hasModel throws, which is not the same as a clear no.
    enum class Answer { yes, no, fail };

    explicit ScriptedRuntime(bool endsQuietlyOnCancel) : endsQuietlyOnCancel_(endsQuietlyOnCancel) {}

    bool reachable = true;
    std::map<QString, std::int64_t> sizes;
    std::map<QString, Answer> hasModelAnswers;  // models not listed answer no
    std::vector<RuntimeDownloadSnapshot> snapshots;
    // Noted before the answer is looked up, so a question that ends in an exception is listed too.
    QStringList hasModelQuestions;
    int probes = 0;
    // In the order they were asked for. Ended pulls stay, so a retry shows up as a second entry.
    std::vector<std::shared_ptr<ScriptedPull>> pulls;

    // Searches from the newest back, so that after a retry the running pull is found and not the
    // ended one.
    std::shared_ptr<ScriptedPull> lastPullOf(const QString& model) const {
        for (auto it = pulls.rbegin(); it != pulls.rend(); ++it) {
            if ((*it)->model == model)
                return *it;
        }
        return nullptr;
    }
    int pullsOf(const QString& model) const {
        int count = 0;
        for (const auto& pull : pulls)
            count += pull->model == model ? 1 : 0;
        return count;
    }

    QCoro::Task<bool> isReachable(QString) override { co_return reachable; }
    QCoro::Task<bool> hasModel(QString, QString model) override {
        hasModelQuestions << model;
        const auto it = hasModelAnswers.find(model);
        const Answer answer = it == hasModelAnswers.end() ? Answer::no : it->second;
        if (answer == Answer::fail)
            throw std::runtime_error("connection refused");
        co_return answer == Answer::yes;
    }
    QCoro::Task<std::map<QString, std::int64_t>> installedSizes(QString) override { co_return sizes; }
    QCoro::Task<QStringList> loadedModels(QString) override { co_return {}; }
    QCoro::Task<bool> unloadModel(QString, QString) override { co_return false; }
    // Each event from the box becomes a yielded item, an exception or the end of the stream. A
    // done item does not end it: the loop waits on until End, a cancellation or the consumer
    // letting go.
    QCoro::AsyncGenerator<PullProgress> pullModel(QString baseUrl, QString model, platform::CancelToken cancel) override {
        auto pull = std::make_shared<ScriptedPull>();
        pull->model = model;
        pull->baseUrl = baseUrl;
        // Listed before the first wait, so the test can find the pull and post to it.
        pulls.push_back(pull);
        // A destructor sets the flag on each way out: a return, an exception, or the generator
        // being destroyed while it waits.
        struct Finish {
            std::shared_ptr<ScriptedPull> pull;
            ~Finish() { pull->finished = true; }
        } finish{pull};
        // Setting the flag alone would leave the coroutine asleep in next(), so an event is posted
        // as well. The lambda shares the pull, which keeps the box alive for a late cancellation.
        cancel.onCancelled(nullptr, [pull](const QString&) {
            pull->cancelled = true;
            pull->box->post(ScriptedPull::Cancelled{});
        });
        // From here on the loop needs nothing from the runtime object itself.
        const bool quiet = endsQuietlyOnCancel_;
        for (;;) {
            auto event = co_await pull->box->next();
            if (!event || std::holds_alternative<ScriptedPull::End>(*event))
                co_return;
            if (std::holds_alternative<ScriptedPull::Cancelled>(*event)) {
                if (quiet)
                    co_return;
                throw platform::HttpFailure(platform::HttpFailureKind::cancelled, QStringLiteral("user"));
            }
            // By now End and Cancelled are ruled out. Once the error text is too, the std::get
            // below can only find a PullProgress.
            if (const auto* error = std::get_if<QString>(&*event))
                throw std::runtime_error(error->toStdString());
            PullProgress item = std::get<PullProgress>(*event);
            co_yield item;
        }
    }
    DownloadProbeSupport probeSupportFor(const QString&) override { return DownloadProbeSupport::enumerable; }
    QCoro::Task<std::vector<RuntimeDownloadSnapshot>> probeActiveDownloads(QString) override {
        ++probes;
        co_return snapshots;
    }

private:
    bool endsQuietlyOnCancel_;
};

// A ticker that ticks only when the test says so.
class ManualTicker {
public:
    struct Registration {
        std::chrono::milliseconds interval;
        std::function<void()> onTick;
    };

    // The returned function holds this, so the ManualTicker must outlive whoever calls it.
    DownloadTicker ticker() {
        return [this](std::chrono::milliseconds interval, std::function<void()> onTick) -> std::unique_ptr<DownloadTicks> {
            return std::make_unique<Handle>(this, interval, std::move(onTick));
        };
    }
    bool isRunning() const { return !active_.empty(); }
    // The newest registration's interval, or nothing while no one is registered.
    std::optional<std::chrono::milliseconds> interval() const {
        return active_.empty() ? std::nullopt : std::optional(active_.back()->interval);
    }
    void tick() {
        // Loops over a copy, because a callback may register another ticker and so reallocate
        // active_ in the middle of the loop.
        const auto active = active_;
        for (Registration* registration : active)
            registration->onTick();
    }

private:
    class Handle : public DownloadTicks {
    public:
        Handle(ManualTicker* owner, std::chrono::milliseconds interval, std::function<void()> onTick)
            : owner_(owner), registration_{interval, std::move(onTick)} {
            // The address of a member is stored, so the handle must not move. ticker() makes it on
            // the heap.
            owner_->active_.push_back(&registration_);
        }
        // Dropping the handle is how ticking stops, and what turns isRunning() false.
        ~Handle() override { std::erase(owner_->active_, &registration_); }

    private:
        ManualTicker* owner_;
        Registration registration_;
    };

    std::vector<Registration*> active_;
};

// The outcome of a start or retry the test does not wait for.
using Pending = std::shared_ptr<std::optional<bool>>;

// The inner optional stays empty until the task answers, so a test can tell "still running" from
// false.
inline Pending pendingOf(QCoro::Task<bool> task) {
    auto result = std::make_shared<std::optional<bool>>();
    // Task and result go in as parameters, which the coroutine copies into its frame. Captures
    // would die with the temporary lambda at the end of this statement.
    platform::spawnDetached([](QCoro::Task<bool> started, Pending into) -> QCoro::Task<void> {
        *into = co_await std::move(started);
    }(std::move(task), result));
    return result;
}

// Lets queued steps, zero timers and deferred resumes run.
inline void settleEvents() {
    // One resumed step can queue the next, so a single pass would leave a chain half done.
    for (int round = 0; round < 6; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        drainEvents();
    }
}

inline PullProgress bytesItem(std::int64_t completed, std::int64_t total, QString status = QStringLiteral("pulling")) {
    return PullProgress::measured(std::move(status), completed, total);
}

// A done item alone does not complete a job: the queue then asks hasModel, which says no unless
// hasModelAnswers was set.
inline PullProgress doneItem() {
    PullProgress item = PullProgress::withStatus(QStringLiteral("success"));
    item.done = true;
    return item;
}

// The queue in a scope of its own, over scripted runtimes, a clock and a ticker the test drives.
class DownloadQueueRig {
public:
    DownloadQueueRig() {
        // Any id but "lmstudio" gets the Ollama script. The casts give both branches of the
        // conditional one type.
        scope.overrideWith(localRuntimeClientProvider, std::make_unique<LocalRuntimeClientFamily>([this](const QString& id) {
            return std::make_unique<LocalRuntimeClientHolder>(id == QLatin1String("lmstudio")
                                                                  ? std::static_pointer_cast<LocalRuntimeClient>(lmStudio)
                                                                  : std::static_pointer_cast<LocalRuntimeClient>(ollama));
        }));
        // Reads now on each call, so advance() shows at once.
        scope.overrideWith(downloadClockProvider, std::make_unique<DownloadClockHolder>(DownloadClock([this] { return now; })));
        scope.overrideWith(downloadTickerProvider, std::make_unique<DownloadTickerHolder>(ticks.ticker()));
    }

    DownloadManager& queue() { return downloadManagerProvider.in(scope); }
    const DownloadJob* job(const QString& model, const QString& provider = QStringLiteral("ollama")) {
        return queue().value().job({model, provider});
    }
    // A missing job also reads as queued. Where that matters, a test checks job() too.
    DownloadStatus statusOf(const QString& model, const QString& provider = QStringLiteral("ollama")) {
        const DownloadJob* found = job(model, provider);
        return found ? found->status : DownloadStatus::queued;
    }
    // Returns after settling, not after the download: the result may well still be empty. An empty
    // url means the provider's own local address.
    Pending start(const QString& model, const QString& provider = QStringLiteral("ollama"), QString url = {}) {
        if (url.isEmpty())
            url = provider == QLatin1String("lmstudio") ? lmStudioUrl : ollamaUrl;
        auto pending = pendingOf(queue().start(url, model, provider));
        settleEvents();
        return pending;
    }
    // Moves the time and nothing else. The poll still needs a tick().
    void advance(std::chrono::seconds by) { now = now.addSecs(by.count()); }

    const QString ollamaUrl = QStringLiteral("http://localhost:11434/v1");
    const QString lmStudioUrl = QStringLiteral("http://localhost:1234/v1");
    std::shared_ptr<ScriptedRuntime> ollama = std::make_shared<ScriptedRuntime>(false);
    std::shared_ptr<ScriptedRuntime> lmStudio = std::make_shared<ScriptedRuntime>(true);
    QDateTime now{QDate(2025, 1, 1), QTime(12, 0)};
    ManualTicker ticks;
    // Declared last so that the queue goes before the runtimes and the ticker it holds.
    platform::StateScope scope;
};

}  // namespace idealoom::testing
