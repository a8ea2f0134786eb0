/*
 * Runs a queue of model downloads against local runtimes and publishes every change as a new whole
 * state. start and retry store a job, attach it when a slot is free or queue it otherwise, then
 * wait on a result shared by key. For an attached job the coroutine follow reads the runtime's
 * progress stream and passes its items to onProgress, until settleSuccess, fail, cancel or the
 * stall watch ends it. The usual end drops the attachment, stores the state, completes the result
 * and pumps the queue, in that order. A periodic poll watches unfollowed jobs through their
 * partial files. Coroutines that use the manager after a suspension recheck that it lives and look
 * jobs up again.
 */
#include "ai/downloads/model_download_provider.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <coroutine>
#include <vector>

#include "ai/host/mailbox.h"
#include "ai/messages/download_messages.h"
#include "ai/models/known_providers.h"
#include "ai/models/model_registry.h"
#include "ai/runtime/lm_studio_downloader.h"
#include "ai/runtime/runtime_clients.h"
#include "core/logging/logger.h"
#include "core/util/exception_text.h"
#include "platform/async/cancel_token.h"
#include "platform/async/clock_timer.h"
#include "platform/async/detached.h"
#include "platform/async/time_limit.h"
#include "platform/net/http_failure.h"
#include "platform/state/state_scope.h"

namespace idealoom {
namespace {

const QString kPreparing = QStringLiteral("preparing");
const QString kQueued = QStringLiteral("queued");
const QString kRemovedFromQueue = QStringLiteral("Removed from the queue. Nothing had started.");
const QString kDetachedText = QStringLiteral(
    "Not watching. The transfer belongs to LM Studio and is still running — Reattach to follow it again, or cancel it in "
    "LM Studio's Downloads panel.");
const QString kCancelledText = QStringLiteral(
    "Canceled. Ollama keeps the layers it already fetched, so downloading again resumes rather than starting over.");

bool isLmStudio(const QString& providerId) { return providerId == QLatin1String("lmstudio"); }

// The HTTP client's cancellation, as a cancelled Ollama pull ends.
bool isCancellation(std::exception_ptr error) {
    // An exception_ptr cannot be inspected directly, so it is rethrown here and sorted by the
    // handler that catches it.
    try {
        std::rethrow_exception(error);
    } catch (const platform::HttpFailure& failure) {
        return failure.kind() == platform::HttpFailureKind::cancelled;
    } catch (const platform::CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The connection broke (reset, dropped mid-body): a runtime that is down fails before it answers.
bool isConnectionFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::HttpFailure& failure) {
        return failure.kind() == platform::HttpFailureKind::connectionError;
    } catch (...) {
        return false;
    }
}

class TimerTicks final : public DownloadTicks {
public:
    TimerTicks(std::chrono::milliseconds interval, std::function<void()> onTick) {
        // The connection has no context object, so it lasts as long as the timer itself.
        // Destroying this object therefore ends the ticks without a separate disconnect.
        QObject::connect(&timer_, &QTimer::timeout, std::move(onTick));
        timer_.start(interval);
    }

private:
    QTimer timer_;
};

}  // namespace

// --- state ---

const DownloadJob* DownloadsState::job(const DownloadJobKey& key) const {
    // The returned pointer leads into this state's own list. Callers must look the job up again
    // after a store or a suspension, because the state it pointed into may have been replaced.
    for (const DownloadJob& job : jobs) {
        if (job.key == key)
            return &job;
    }
    return nullptr;
}

// Slots are counted from the attached flag in the state, not from the attachments map. A job can
// thus hold its slot after its attachment was taken, until a store clears the flag.
int DownloadsState::attachedCount() const {
    int count = 0;
    for (const DownloadJob& job : jobs)
        count += job.attached ? 1 : 0;
    return count;
}

QList<DownloadJob> DownloadsState::jobsFor(const QString& providerId) const {
    QList<DownloadJob> matching;
    for (const DownloadJob& job : jobs) {
        if (job.key.providerId == providerId)
            matching.append(job);
    }
    return matching;
}

DownloadsState DownloadsState::put(DownloadJob job) const {
    DownloadsState next = *this;
    // Iterating by mutable reference detaches the list that the copy still shares, so the state
    // this was called on keeps its old jobs.
    for (DownloadJob& existing : next.jobs) {
        if (existing.key == job.key) {
            existing = std::move(job);
            return next;
        }
    }
    next.jobs.append(std::move(job));
    return next;
}

DownloadsState DownloadsState::withQueue(QList<DownloadJobKey> nextQueue) const {
    DownloadsState next = *this;
    next.queue = std::move(nextQueue);
    return next;
}

const platform::Provider<DownloadPolicyHolder> downloadPolicyProvider{[] { return std::make_unique<DownloadPolicyHolder>(); }};

const platform::Provider<DownloadClockHolder> downloadClockProvider{
    [] { return std::make_unique<DownloadClockHolder>(DownloadClock([] { return QDateTime::currentDateTime(); })); }};

const platform::Provider<DownloadTickerHolder> downloadTickerProvider{[] {
    return std::make_unique<DownloadTickerHolder>(
        DownloadTicker([](std::chrono::milliseconds interval, std::function<void()> onTick) -> std::unique_ptr<DownloadTicks> {
            return std::make_unique<TimerTicks>(interval, std::move(onTick));
        }));
}};

const platform::Provider<DownloadManager> downloadManagerProvider{
    [](platform::StateScope& scope) { return std::make_unique<DownloadManager>(scope); }};

// --- the queue's internals ---

// One followed progress stream. Its token stops the stream: for Ollama that cancels the request,
// for LM Studio it ends this program's command-line download.
struct DownloadManager::Attachment {
    // Kept here because follow holds the attachment for its whole run: the client outlives the
    // stream even when the key has already been taken out of the map.
    std::shared_ptr<LocalRuntimeClient> client;
    QString baseUrl;
    // The name the runtime is asked to pull. It can differ from the model id in the job's key,
    // which is the name used to check that the model is installed.
    QString pullKey;
    platform::CancelToken token;
    // Closed when the stream has ended and its follower has let go of it.
    std::shared_ptr<runtime_internal::Mailbox<int>> ended = std::make_shared<runtime_internal::Mailbox<int>>();
    // Rings when the stream has brought no news for the stall time; none where the runtime's
    // client keeps that watch itself. The attachment may go while its timer rings, hence later.
    struct LaterDelete {
        void operator()(platform::ClockTimer* timer) const {
            // Stopped first because the timer object lives on until the event loop deletes it, and
            // it must not ring in between.
            timer->stop();
            timer->deleteLater();
        }
    };
    std::unique_ptr<platform::ClockTimer, LaterDelete> stallWatch;

    // Asks the stream to end but does not wait for it. A caller that needs it gone, as retry does,
    // must then wait on ended.
    void unsubscribe() { token.cancel(QStringLiteral("no longer followed")); }
};

// The one result that every caller of start or retry for a key waits on. Waiters are resumed on a
// later turn of the event loop, never inside the queue's own step that completed it.
class DownloadManager::PendingResult {
public:
    bool isCompleted() const { return value_.has_value(); }

    // The first value stands and later calls change nothing. Emptying the waiter list before the
    // timers are set means each waiting coroutine is resumed once.
    void complete(bool value) {
        if (value_)
            return;
        value_ = value;
        for (std::coroutine_handle<> waiter : std::exchange(waiters_, {}))
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }

    // The awaiter holds a plain pointer. Callers keep their shared_ptr in the waiting coroutine's
    // frame, so the result is still there for await_resume after complete has erased it from the
    // map.
    auto wait() {
        struct Awaiter {
            PendingResult* result;
            // A result completed before anyone waits does not suspend. A start that fails during
            // its own setup takes this path and returns false directly.
            bool await_ready() const noexcept { return result->value_.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) { result->waiters_.push_back(waiter); }
            bool await_resume() const { return result->value_.value_or(false); }
        };
        return Awaiter{this};
    }

private:
    std::optional<bool> value_;
    // Several coroutines can wait here, since a second start for an active key joins the first
    // one's result.
    std::vector<std::coroutine_handle<>> waiters_;
};

DownloadManager::DownloadManager(platform::StateScope& scope) : StateHolder(DownloadsState{}), scope_(scope) {
    // Disposal and the destructor both run disposeAll. The second run finds empty maps and no
    // poll, so it does nothing.
    onDispose([this] { disposeAll(); });
}

DownloadManager::~DownloadManager() { disposeAll(); }

// The first call reads the clock function out of its holder and the second runs it.
QDateTime DownloadManager::now() const { return downloadClockProvider.in(scope_).value()(); }

DownloadsPolicy DownloadManager::policy() const { return downloadPolicyProvider.in(scope_).value(); }

QString DownloadManager::runtimeName(const QString& providerId) const { return providerById(providerId).name; }

std::optional<std::pair<QString, QString>> DownloadManager::polledRuntime() const {
    // The subscription alone tells whether a poll runs: disposal drops it but leaves the two
    // strings filled.
    if (!pollSubscription_)
        return std::nullopt;
    return std::make_pair(pollProviderId_, pollBaseUrl_);
}

// Replaces the whole state, so a job pointer obtained from value() before this call must not be
// used after it.
void DownloadManager::store(DownloadJob job) { set(value().put(std::move(job))); }

// Replacing happens when retry restarts a job whose start is still being waited on. The earlier
// caller gets false, and the outcome of the new run goes to whoever waits on the new result.
std::shared_ptr<DownloadManager::PendingResult> DownloadManager::registerPending(const DownloadJobKey& key) {
    // A result nobody completes would leave its caller waiting for ever.
    if (const auto it = pendingResults_.find(key); it != pendingResults_.end())
        it->second->complete(false);
    auto pending = std::make_shared<PendingResult>();
    pendingResults_[key] = pending;
    return pending;
}

void DownloadManager::complete(const DownloadJobKey& key, bool value) {
    const auto it = pendingResults_.find(key);
    if (it == pendingResults_.end())
        return;
    // This copy keeps the result alive past the erase. With the entry gone, a later start on a job
    // that is active but unfollowed finds nothing to share and returns false.
    const auto pending = it->second;
    pendingResults_.erase(it);
    pending->complete(value);
}

// Taking the attachment makes isCurrent false, which is how follow learns to stop. It neither
// cancels the token nor clears the job's attached flag; the caller does what its case needs.
std::shared_ptr<DownloadManager::Attachment> DownloadManager::takeAttachment(const DownloadJobKey& key) {
    const auto it = attachments_.find(key);
    if (it == attachments_.end())
        return nullptr;
    auto attachment = it->second;
    attachments_.erase(it);
    return attachment;
}

// Compares the attachment itself, not just the key. After a retry the same key has a new
// attachment, and a late item or timer of the old one must not touch the new run.
bool DownloadManager::isCurrent(const DownloadJobKey& key, const std::shared_ptr<Attachment>& attachment) const {
    const auto it = attachments_.find(key);
    return it != attachments_.end() && it->second == attachment;
}

QCoro::Task<bool> DownloadManager::start(QString baseUrl, QString modelId, QString providerId) {
    const DownloadJobKey key{modelId, providerId};
    if (const DownloadJob* existing = value().job(key); existing && existing->isActive()) {
        const auto it = pendingResults_.find(key);
        if (it == pendingResults_.end())
            co_return false;
        const auto pending = it->second;
        co_return co_await pending->wait();
    }

    // A curated row supplies the pull key, the display name and the expected size. For an id
    // outside the list, the id serves as both key and name, and no size is expected.
    const std::optional<CuratedModel> row = curatedFor(providerId, modelId);
    DownloadJob job;
    job.key = key;
    job.pullKey = row ? row->pullKey : modelId;
    job.baseUrl = baseUrl;
    job.displayName = row ? row->displayName : modelId;
    job.status = DownloadStatus::queued;
    job.statusText = kQueued;
    if (row)
        job.expectedBytes = row->sizeBytes;
    job.origin = DownloadOrigin::user;
    job.startedAt = now();
    store(job);
    // Registered before the branches below because fail and attach can complete the key within
    // this same call. Completing it earlier would find no entry, and the wait at the end would
    // never be answered.
    const auto pending = registerPending(key);

    if (!runtimeSupportsLocalDownload(providerId, baseUrl)) {
        const QUrl parsed(baseUrl.trimmed());
        // Text that parses without a host, such as an address typed without its scheme, is shown
        // in the message as it was entered.
        const QString host = parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : baseUrl;
        fail(key, DownloadMessages::remoteLmStudio(host, modelId));
    } else if (value().attachedCount() < policy().maxAttached) {
        // With a limit of 2 and one job attached, this job becomes the second and starts at once.
        // With two attached it goes to the end of the queue until pumpQueue reaches it.
        attach(key);
    } else {
        set(value().withQueue(value().queue + QList<DownloadJobKey>{key}));
    }
    co_return co_await pending->wait();
}

void DownloadManager::attach(const DownloadJobKey& key) {
    const DownloadJob* job = value().job(key);
    if (!job)
        return;
    auto attachment = std::make_shared<Attachment>();
    // Both values are copied out before the store below replaces the state that job points into.
    attachment->baseUrl = job->baseUrl;
    attachment->pullKey = job->pullKey;
    // Marking the job attached takes its slot at once, before the coroutine has run, so a count
    // made right after this already includes it.
    store(job->copyWith(DownloadStatus::resolving, {.statusText = kPreparing, .attached = true, .clearError = true}));
    try {
        attachment->client = localRuntimeClientFor(scope_, key.providerId);
    } catch (const std::exception& error) {
        // No map entry exists yet, so fail has no attachment to drop. It clears the attached flag,
        // which frees the slot, and may start the next queued job from inside this call.
        fail(key, QString::fromUtf8(error.what()));
        return;
    }
    // Must be in the map before follow is spawned, since follow opens the stream only while this
    // attachment is the current one for the key.
    attachments_[key] = attachment;
    // Forgets the size noted during an earlier watch. If this run ends up being polled, its first
    // look then starts a new comparison.
    partialBytes_.erase(key);
    if (!isLmStudio(key.providerId))
        armStallWatch(key, attachment);
    platform::spawnDetached(follow(key, attachment));
}

// Called once when the job is attached and again on each piece of news. The timer is created on
// the first call and merely restarted afterwards.
void DownloadManager::armStallWatch(const DownloadJobKey& key,
                                    const std::shared_ptr<Attachment>& attachment) {
    if (!attachment->stallWatch) {
        attachment->stallWatch.reset(new platform::ClockTimer);
        attachment->stallWatch->setSingleShot(true);
        QPointer<DownloadManager> self(this);
        // The attachment owns the timer, so a strong reference in the timer's callback would form
        // a cycle and keep both alive. The lock in the callback holds the attachment while
        // onNoProgress removes it from the map.
        const std::weak_ptr<Attachment> weak = attachment;
        QObject::connect(attachment->stallWatch.get(), &platform::ClockTimer::timeout,
                         attachment->stallWatch.get(), [self, key, weak] {
                             if (const auto held = weak.lock(); held && self && !self->isDisposed())
                                 self->onNoProgress(key, held);
                         });
    }
    // Starting a running timer begins the full period again. With 300 seconds allowed, news after
    // 200 seconds moves the deadline to 500 seconds after the first arming.
    attachment->stallWatch->start(std::chrono::milliseconds(policy().stallAfter));
}

// A followed download that went quiet is stalled, as LM Studio's command-line download marks its
// own; otherwise it would show its last rate until the request's two-hour receive limit.
void DownloadManager::onNoProgress(const DownloadJobKey& key, const std::shared_ptr<Attachment>& attachment) {
    // A ring can arrive after the job was retried, ended or moved on to finalising. Such a ring
    // must not mark the job stalled.
    const DownloadJob* job = value().job(key);
    if (!job || !isCurrent(key, attachment) ||
        (job->status != DownloadStatus::resolving && job->status != DownloadStatus::downloading))
        return;
    const QString duration = describeDuration(std::chrono::milliseconds(policy().stallAfter));
    logWarn(QStringLiteral("[download] ") + key.modelId + QStringLiteral(" brought no progress for ") +
            duration);
    // Taken before the token is cancelled, so that follow sees it is no longer current and drops
    // the resulting cancellation instead of reporting it as a stream error.
    takeAttachment(key);
    attachment->token.cancel(QStringLiteral("stalled"));
    store(job->copyWith(DownloadStatus::stalled,
                        {.statusText = DownloadMessages::noProgress(runtimeName(key.providerId), duration),
                         .attached = false}));
    complete(key, false);
    pumpQueue();
}

// Fills free slots from the front of the queue. With a limit of 2, one job attached and A, B and C
// waiting, A is attached and B and C stay.
void DownloadManager::pumpQueue() {
    while (!value().queue.isEmpty() && value().attachedCount() < policy().maxAttached) {
        // State is read afresh in each round because attach can fail at once and call this method
        // again, changing both the queue and the count.
        QList<DownloadJobKey> queue = value().queue;
        // The key leaves the stored queue before attach runs, so a nested pump cannot pick the
        // same job twice.
        const DownloadJobKey key = queue.takeFirst();
        set(value().withQueue(queue));
        attach(key);
    }
}

// The key and the attachment are taken by value, because this coroutine outlives the call that
// spawned it and the references passed there.
QCoro::Task<void> DownloadManager::follow(DownloadJobKey key, std::shared_ptr<Attachment> attachment) {
    QPointer<DownloadManager> self(this);
    // The order of the tests matters: the manager may be destroyed during any wait, so the pointer
    // is checked before anything is called through it.
    const auto following = [&] { return self && !self->isDisposed() && self->isCurrent(key, attachment); };
    // The first item arrives on a later turn, as every later one does: the step that attached the
    // job finishes first.
    co_await platform::delay(std::chrono::milliseconds(0));
    std::exception_ptr failure;
    bool ended = false;
    bool answered = false;
    // The job may have been cancelled or retried during the delay. Then no stream is opened, but
    // the steps after this block still run.
    if (following()) {
        try {
            auto stream = attachment->client->pullModel(attachment->baseUrl, attachment->pullKey, attachment->token);
            auto it = co_await stream.begin();
            // Leaving the loop drops the stream: a job no longer followed reads nothing more.
            while (following()) {
                if (it == stream.end()) {
                    ended = true;
                    break;
                }
                // Set once an item has really arrived. A failure while waiting for the first one
                // thus leaves it false, and onStreamError words the two cases differently.
                answered = true;
                // This call can end the job and take the attachment, for instance when the item
                // reports a stall or a failure, hence the check before the stream is advanced.
                self->onProgress(key, *it);
                if (!following())
                    break;
                co_await ++it;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Closed on every path, even when no stream was opened, because cancel and retry may be
    // waiting on it. The stream has already gone out of scope, so a retry starts its new pull
    // after the old one was dropped.
    attachment->ended->close();
    // Whoever took the attachment has already settled the job, so an error or an end that arrives
    // now is discarded.
    if (!following())
        co_return;
    if (failure)
        self->onStreamError(key, failure, answered);
    else if (ended)
        self->onDone(key);
}

void DownloadManager::onProgress(const DownloadJobKey& key, const PullProgress& item) {
    const DownloadJob* found = value().job(key);
    if (!found || !found->isActive())
        return;
    // A full copy, since the stores below replace the state while the old values are still needed
    // afterwards.
    const DownloadJob job = *found;
    const DownloadStatus next = statusFor(item, job.status);
    const QDateTime at = now();
    // Only items with a byte count add a sample; a bare status line leaves the measured rate as it
    // was.
    const ThroughputWindow throughput = item.completed ? job.throughput.add(*item.completed, at) : job.throughput;

    if (next == DownloadStatus::stalled) {
        takeAttachment(key);
        store(job.copyWith(DownloadStatus::stalled, {.statusText = item.error, .attached = false, .throughput = throughput}));
        complete(key, false);
        pumpQueue();
        // The runtime may go on writing after its client reports a stall. The job is now
        // unattached and stalled, which is what the poll looks for, so growth on disk can bring it
        // back to detached.
        ensureDetachedPolling(key.providerId, job.baseUrl);
        return;
    }
    if (next == DownloadStatus::failed) {
        fail(key, item.error.value_or(QString()));
        return;
    }
    // The stream's own word is not taken as proof. The job shows finalising until settleSuccess
    // has asked the runtime for the model.
    const DownloadStatus stored = next == DownloadStatus::completed ? DownloadStatus::finalising : next;
    // An item that repeats what the job already shows is no sign of progress.
    const bool news = stored != job.status || (item.completed && item.completed != job.completed) ||
                      (item.total && item.total != job.total) ||
                      (!item.status.isEmpty() && item.status != job.statusText) ||
                      (item.progressLabel && item.progressLabel != job.progressLabel);
    DownloadJob::Changes changes;
    if (!item.status.isEmpty())
        changes.statusText = item.status;
    // An item without counts keeps the last known ones: after 40 of 100, a plain status line still
    // shows 40 of 100.
    changes.completed = item.completed ? item.completed : job.completed;
    changes.total = item.total ? item.total : job.total;
    changes.progressLabel = item.progressLabel;
    if (news)
        changes.lastProgressAt = at;
    changes.throughput = throughput;
    store(job.copyWith(stored, changes));
    if (const auto it = attachments_.find(key); it != attachments_.end() && it->second->stallWatch) {
        // Once every byte is in, the runtime checks and moves the files, which may take long.
        if (stored == DownloadStatus::finalising)
            it->second->stallWatch->stop();
        else if (news)
            armStallWatch(key, it->second);
    }
    if (next == DownloadStatus::completed)
        platform::spawnDetached(settleSuccess(key));
}

void DownloadManager::onStreamError(const DownloadJobKey& key, std::exception_ptr error, bool answered) {
    if (!value().job(key))
        return;
    if (isCancellation(error)) {
        takeAttachment(key);
        complete(key, false);
        pumpQueue();
        return;
    }
    const QString text = exceptionText(error, QStringLiteral("unknown error"));
    if (answered && isConnectionFailure(error)) {
        fail(key, DownloadMessages::connectionLost(runtimeName(key.providerId), text));
        return;
    }
    fail(key, text);
}

// Handles a stream that ends without error while still followed. Its end starts the same check as
// a completed item; stalled and detached jobs count as active but have no followed transfer to
// confirm.
void DownloadManager::onDone(const DownloadJobKey& key) {
    const DownloadJob* job = value().job(key);
    if (!job || !job->isActive() || job->status == DownloadStatus::stalled || job->status == DownloadStatus::detached)
        return;
    platform::spawnDetached(settleSuccess(key));
}

QCoro::Task<void> DownloadManager::settleSuccess(DownloadJobKey key) {
    QPointer<DownloadManager> self(this);
    const DownloadJob* job = value().job(key);
    if (!job || !job->isActive())
        co_return;
    // Stops the follower, but the attached flag stays set, so the job keeps its slot until the
    // check below has finished.
    takeAttachment(key);
    const QString baseUrl = job->baseUrl;
    const QString runtime = runtimeName(key.providerId);
    bool present = false;
    try {
        const auto client = localRuntimeClientFor(scope_, key.providerId);
        // Asks for the model id rather than the pull key. If the call throws, present stays false
        // and the job ends as finished but missing.
        present = co_await client->hasModel(baseUrl, key.modelId);
    } catch (const std::exception& error) {
        // Unconfirmed is not installed: the user is told to look, never that it worked.
        logWarn(QStringLiteral("[download] could not confirm ") + key.modelId + QStringLiteral(" is installed: ") +
                QString::fromUtf8(error.what()));
    }
    if (!self || self->isDisposed())
        co_return;
    // The user may have cancelled during the wait. A job that is no longer active keeps that
    // ending, whatever the runtime answered.
    job = self->value().job(key);
    if (!job || !job->isActive())
        co_return;
    if (!present) {
        self->fail(key, DownloadMessages::finishedButMissing(runtime, key.modelId));
        co_return;
    }
    self->store(job->copyWith(DownloadStatus::completed,
                              {.statusText = QStringLiteral("downloaded"), .attached = false, .clearError = true}));
    // Completed after the store, so a caller that wakes up finds the job already marked completed.
    self->complete(key, true);
    self->pumpQueue();
}

// The shared ending for failures, called from start, attach and the stream handlers. It does not
// cancel the token: either no stream is running, or follow leaves its loop once the attachment is
// gone.
void DownloadManager::fail(const DownloadJobKey& key, const QString& message) {
    const DownloadJob* job = value().job(key);
    if (!job)
        return;
    logError(QStringLiteral("[download] ") + key.modelId + QStringLiteral(" failed: ") + message);
    takeAttachment(key);
    store(job->copyWith(DownloadStatus::failed, {.error = message, .errorDetails = message, .attached = false}));
    complete(key, false);
    // Must follow the store, because the slot is free only once the attached flag that pumpQueue
    // counts is cleared.
    pumpQueue();
}

// Has three outcomes: a waiting job is removed from the queue, an LM Studio job becomes stalled
// and is polled, and any other is cancelled outright. Jobs that are no longer active are left
// alone.
QCoro::Task<void> DownloadManager::cancel(DownloadJobKey key) {
    QPointer<DownloadManager> self(this);
    const DownloadJob* job = value().job(key);
    if (!job || !job->isActive())
        co_return;
    if (job->status == DownloadStatus::queued) {
        QList<DownloadJobKey> queue = value().queue;
        queue.removeAll(key);
        set(value().withQueue(queue));
        // The job is looked up again because setting the queue has just replaced the state. A
        // waiting job holds no slot, so the queue needs no pump here.
        store(value().job(key)->copyWith(DownloadStatus::canceled, {.statusText = kRemovedFromQueue, .attached = false}));
        complete(key, false);
        co_return;
    }
    const auto attachment = takeAttachment(key);
    if (isLmStudio(key.providerId)) {
        // A job that is already detached or stalled has no attachment. It then keeps its status,
        // and what remains is to make sure the poll is running.
        if (attachment) {
            attachment->unsubscribe();
            // The job still counts as attached during this wait, so no queued download takes its
            // slot before the old stream has ended.
            co_await attachment->ended->next();
        }
        if (!self || self->isDisposed())
            co_return;
        job = self->value().job(key);
        if (!job)
            co_return;
        const QString baseUrl = job->baseUrl;
        // Ending the lms get ends what it was doing; the poll tells when LM Studio writes on anyway.
        if (attachment)
            self->store(job->copyWith(DownloadStatus::stalled,
                                      {.statusText = DownloadMessages::stoppedByApp(), .attached = false}));
        self->complete(key, false);
        self->pumpQueue();
        self->ensureDetachedPolling(key.providerId, baseUrl);
        co_return;
    }
    // Unlike the LM Studio branch, this one does not wait for the stream to end; follow finishes
    // by itself and finds that it is no longer current.
    if (attachment)
        attachment->token.cancel(QStringLiteral("user"));
    store(job->copyWith(DownloadStatus::canceled, {.statusText = kCancelledText, .attached = false}));
    complete(key, false);
    pumpQueue();
}

QCoro::Task<bool> DownloadManager::retry(DownloadJobKey key) {
    QPointer<DownloadManager> self(this);
    if (!value().job(key))
        co_return false;
    // The old stream must be over before a new one starts, otherwise two pulls for the same key
    // could run side by side.
    if (const auto attachment = takeAttachment(key)) {
        attachment->unsubscribe();
        co_await attachment->ended->next();
        if (!self || self->isDisposed())
            co_return false;
    }
    // A key that is already waiting is removed first, so it cannot be queued twice. With A and B
    // waiting and no free slot, retrying A leaves B, then A.
    QList<DownloadJobKey> queue = value().queue;
    if (queue.removeAll(key) > 0)
        set(value().withQueue(queue));
    const DownloadJob* job = value().job(key);
    if (!job)
        co_return false;
    // Clearing the attached flag before the count below gives back the job's own slot. With a
    // limit of 2 and both slots in use, one of them by this job, the count drops to 1 and it
    // attaches at once.
    store(job->copyWith(DownloadStatus::queued, {.statusText = kQueued, .attached = false, .clearError = true}));
    const auto pending = registerPending(key);
    if (value().attachedCount() < policy().maxAttached)
        attach(key);
    else
        set(value().withQueue(value().queue + QList<DownloadJobKey>{key}));
    co_return co_await pending->wait();
}

// Queries the runtime in steps and checks after each wait whether the manager still exists. If it
// has gone, the result holds only what was gathered so far.
QCoro::Task<ReconcileResult> DownloadManager::reconcile(QString baseUrl, QString providerId) {
    QPointer<DownloadManager> self(this);
    const auto gone = [&self] { return !self || self->isDisposed(); };
    const auto client = localRuntimeClientFor(scope_, providerId);
    ReconcileResult result;
    result.reachable = co_await client->isReachable(baseUrl);
    if (gone() || !result.reachable) {
        // A manager disposed during the first wait is also reported as not reachable, so the
        // caller gets an empty answer.
        result.reachable = false;
        co_return result;
    }
    const std::map<QString, std::int64_t> sizes = co_await client->installedSizes(baseUrl);
    if (gone())
        co_return result;
    for (const CuratedModel& row : curatedModelsFor(providerId)) {
        // The runtime is asked about a single model only when its id is absent from the size list,
        // which saves a request for each one listed.
        result.installed[row.id] = sizes.contains(row.id) || co_await client->hasModel(baseUrl, row.id);
        if (gone())
            co_return result;
    }
    const std::vector<RuntimeDownloadSnapshot> snapshots = co_await client->probeActiveDownloads(baseUrl);
    if (gone())
        co_return result;
    int adopted = 0;
    for (const RuntimeDownloadSnapshot& snapshot : snapshots) {
        const DownloadJobKey key{snapshot.modelKey, providerId};
        const DownloadJob* existing = value().job(key);
        // A failure, and a job the poll already watches, keep what they say.
        if (existing &&
            (existing->attached || existing->status == DownloadStatus::failed ||
             existing->status == DownloadStatus::detached || existing->status == DownloadStatus::stalled))
            continue;
        // A partial file beside an installed curated model is not adopted. A model outside the
        // curated list has no entry here and passes this test.
        if (const auto it = result.installed.find(snapshot.modelKey); it != result.installed.end() && it->second)
            continue;
        store(adoptedJob(providerId, baseUrl, snapshot));
        // Noted at adoption so that the first poll can already compare: 500 bytes here and 700 at
        // the next look count as growth.
        partialBytes_[key] = snapshot.bytes;
        ++adopted;
    }
    if (adopted > 0)
        ensureDetachedPolling(providerId, baseUrl);
    co_return result;
}

DownloadJob DownloadManager::adoptedJob(const QString& providerId, const QString& baseUrl,
                                        const RuntimeDownloadSnapshot& snapshot) const {
    const std::optional<CuratedModel> row = curatedFor(providerId, snapshot.modelKey);
    // With a limit of 120 seconds, a file changed 90 seconds ago is fresh and one changed 150
    // seconds ago is stale. Exactly 120 is still fresh, which agrees with the test in
    // refreshDetached.
    const bool fresh = snapshot.modifiedAt.msecsTo(now()) <= std::chrono::milliseconds(policy().staleAfter).count();
    const QString runtime = runtimeName(providerId);
    DownloadJob job;
    job.key = {snapshot.modelKey, providerId};
    job.pullKey = row ? row->pullKey : snapshot.modelKey;
    job.baseUrl = baseUrl;
    job.displayName = row ? row->displayName : snapshot.modelKey;
    job.status = fresh ? DownloadStatus::detached : DownloadStatus::stalled;
    job.statusText = fresh ? DownloadMessages::adoptedNote(runtime) : DownloadMessages::staleOnDisk(runtime, snapshot.bytes);
    job.completed = snapshot.bytes;
    if (row)
        job.expectedBytes = row->sizeBytes;
    job.origin = DownloadOrigin::adoptedFromProbe;
    job.attached = false;
    // Both times come from the partial file, since the queue did not see this transfer begin.
    job.startedAt = snapshot.modifiedAt;
    job.lastProgressAt = snapshot.modifiedAt;
    job.partialPath = snapshot.path;
    return job;
}

void DownloadManager::ensureDetachedPolling(const QString& providerId, const QString& baseUrl) {
    // One pair is polled at a time. Asking for the pair already watched leaves its timer alone, so
    // repeated calls do not postpone the next tick; another pair replaces it.
    if (pollSubscription_ && pollProviderId_ == providerId && pollBaseUrl_ == baseUrl)
        return;
    pollSubscription_.reset();
    pollProviderId_ = providerId;
    pollBaseUrl_ = baseUrl;
    QPointer<DownloadManager> self(this);
    const DownloadTicker ticker = downloadTickerProvider.in(scope_).value();
    // The interval is read when the poll starts, so a changed policy takes effect with the next
    // new poll, not the running one.
    pollSubscription_ = ticker(policy().pollInterval, [self, providerId, baseUrl] {
        // Ticks do not wait for an earlier refresh to end.
        if (self && !self->isDisposed())
            platform::spawnDetached(self->refreshDetached(providerId, baseUrl));
    });
}

void DownloadManager::stopDetachedPolling() {
    pollSubscription_.reset();
    pollProviderId_.clear();
    pollBaseUrl_.clear();
}

// The strings are taken by value because this coroutine can outlast both the tick that spawned it
// and the poll that owned that tick's callback.
QCoro::Task<void> DownloadManager::refreshDetached(QString providerId, QString baseUrl) {
    QPointer<DownloadManager> self(this);
    // Applied before the request to pick the jobs and again after it, since a job may have been
    // retried or cancelled in between.
    const auto watched = [](const DownloadJob& job) {
        return !job.attached && (job.status == DownloadStatus::detached || job.status == DownloadStatus::stalled);
    };
    QList<DownloadJobKey> keys;
    for (const DownloadJob& job : value().jobsFor(providerId)) {
        if (watched(job))
            keys.append(job.key);
    }
    // The poll ends itself here once nothing is left to watch, for example after a retry has
    // attached the last watched job.
    if (keys.isEmpty()) {
        stopDetachedPolling();
        co_return;
    }
    const auto client = localRuntimeClientFor(scope_, providerId);
    const std::vector<RuntimeDownloadSnapshot> found = co_await client->probeActiveDownloads(baseUrl);
    if (!self || self->isDisposed())
        co_return;
    std::map<QString, RuntimeDownloadSnapshot> snapshots;
    for (const RuntimeDownloadSnapshot& snapshot : found)
        snapshots[snapshot.modelKey] = snapshot;
    const QDateTime at = self->now();
    const auto staleAfter = self->policy().staleAfter;
    for (const DownloadJobKey& key : keys) {
        // Looked up anew for each key, because the store at the end of the previous round replaced
        // the state.
        const DownloadJob* job = self->value().job(key);
        if (!job || !watched(*job))
            continue;
        const auto it = snapshots.find(key.modelId);
        // A job without a snapshot keeps its status and its numbers; a missing partial file is not
        // taken as success or failure.
        if (it == snapshots.end())
            continue;
        const RuntimeDownloadSnapshot& snapshot = it->second;
        // The first look after the job stopped being followed only notes the size: the bytes the
        // stream reported may be in other units, and a fresh file says nothing of what comes next.
        const auto seen = self->partialBytes_.find(key);
        const bool firstLook = seen == self->partialBytes_.end();
        // Any difference in size counts, including a smaller one. This must be worked out before
        // the next line overwrites the remembered size.
        const bool grew = !firstLook && snapshot.bytes != seen->second;
        self->partialBytes_[key] = snapshot.bytes;
        const bool stale = snapshot.modifiedAt.msecsTo(at) > std::chrono::milliseconds(staleAfter).count();
        // Staleness outweighs growth. A stalled job going from 500 to 700 bytes in a fresh file
        // becomes detached; a file untouched for 121 seconds under a 120 second limit makes it
        // stalled; a fresh file of unchanged size leaves the status as it is.
        const DownloadStatus next = stale  ? DownloadStatus::stalled
                                    : grew ? DownloadStatus::detached
                                           : job->status;
        DownloadJob::Changes changes{.completed = snapshot.bytes};
        if (firstLook) {
            // Starts an empty window, so that the rate is not computed between a count from the
            // stream and a size on disk.
            changes.throughput = ThroughputWindow().add(snapshot.bytes, at);
        } else if (grew) {
            changes.lastProgressAt = at;
            changes.throughput = job->throughput.add(snapshot.bytes, at);
        }
        // A job whose state changes gets the words for its new state.
        if (next != job->status) {
            const QString runtime = self->runtimeName(providerId);
            if (next == DownloadStatus::stalled)
                changes.statusText = DownloadMessages::staleOnDisk(runtime, snapshot.bytes);
            else
                changes.statusText = job->origin == DownloadOrigin::adoptedFromProbe
                                         ? DownloadMessages::adoptedNote(runtime)
                                         : kDetachedText;
        }
        self->store(job->copyWith(next, changes));
    }
}

// The maps are emptied before their contents are worked through, so code reached from a
// cancellation finds nothing left to handle. Waiting callers get false on a later turn, when they
// read just the result they hold and not this manager.
void DownloadManager::disposeAll() {
    for (auto& [key, attachment] : std::exchange(attachments_, {}))
        attachment->unsubscribe();
    pollSubscription_.reset();
    for (auto& [key, pending] : std::exchange(pendingResults_, {}))
        pending->complete(false);
}

}  // namespace idealoom
