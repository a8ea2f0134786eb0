#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "ai/downloads/download_job.h"
#include "platform/state/provider.h"
#include "platform/state/state_holder.h"

namespace idealoom {

namespace platform {
class StateScope;
}

// Every job by key, in the order the keys were first stored, and the keys waiting for a slot.
struct DownloadsState {
    QList<DownloadJob> jobs;
    QList<DownloadJobKey> queue;  // first in, first out

    const DownloadJob* job(const DownloadJobKey& key) const;
    int attachedCount() const;
    QList<DownloadJob> jobsFor(const QString& providerId) const;
    // A copy with the job stored under its key: a new key goes last, a known key keeps its place.
    DownloadsState put(DownloadJob job) const;
    DownloadsState withQueue(QList<DownloadJobKey> queue) const;

    bool operator==(const DownloadsState&) const = default;
};

struct DownloadsPolicy {
    int maxAttached = 2;                      // downloads followed at once
    std::chrono::seconds staleAfter{120};     // a partial file unchanged longer counts as stalled
    std::chrono::milliseconds pollInterval{2000};  // period of the detached poll
    // A followed download without news for longer is stalled; LM Studio's command-line download
    // keeps this watch itself.
    std::chrono::seconds stallAfter{300};
};

// What the runtime is found to hold when the downloads sheet opens.
struct ReconcileResult {
    bool reachable = false;
    std::map<QString, bool> installed;  // curated model id to installed; empty when not reachable
};

// The current local time.
using DownloadClock = std::function<QDateTime()>;

// A periodic tick that runs while this lives.
class DownloadTicks {
public:
    virtual ~DownloadTicks() = default;
};
// Calls onTick every interval until the returned handle is dropped.
using DownloadTicker = std::function<std::unique_ptr<DownloadTicks>(std::chrono::milliseconds interval, std::function<void()> onTick)>;

using DownloadPolicyHolder = platform::StateHolder<DownloadsPolicy>;
using DownloadClockHolder = platform::StateHolder<DownloadClock>;
using DownloadTickerHolder = platform::StateHolder<DownloadTicker>;

extern const platform::Provider<DownloadPolicyHolder> downloadPolicyProvider;
extern const platform::Provider<DownloadClockHolder> downloadClockProvider;
extern const platform::Provider<DownloadTickerHolder> downloadTickerProvider;

// The model download queue: one job per model and runtime, at most two followed at a time and the
// rest first in first out. A followed job turns its runtime's progress stream into job states and
// is called completed only once the runtime lists the model. LM Studio runs its transfers itself:
// cancelling one only stops following it (detached), and its partial file on disk is watched
// every poll interval; transfers LM Studio runs without us are adopted when the sheet opens.
// Interface thread only; the policy, the clock and the ticker are read at each use.
class DownloadManager : public platform::StateHolder<DownloadsState> {
    Q_OBJECT
public:
    explicit DownloadManager(platform::StateScope& scope);
    ~DownloadManager() override;

    // True when the job ends completed, false when it ends otherwise. A key whose job is active
    // shares that job's pending result (false at once when it has none: detached or stalled).
    QCoro::Task<bool> start(QString baseUrl, QString modelId, QString providerId);
    QCoro::Task<void> cancel(DownloadJobKey key);
    // Follows the job again from the queue (also the sheet's Reattach); false at once without a job.
    QCoro::Task<bool> retry(DownloadJobKey key);
    QCoro::Task<ReconcileResult> reconcile(QString baseUrl, QString providerId);

    // The pair the detached poll watches, when it runs.
    std::optional<std::pair<QString, QString>> polledRuntime() const;

    // The queue's time, which its jobs' times are measured in.
    QDateTime now() const;

private:
    struct Attachment;
    class PendingResult;

    void attach(const DownloadJobKey& key);
    void pumpQueue();
    QCoro::Task<void> follow(DownloadJobKey key, std::shared_ptr<Attachment> attachment);
    void onProgress(const DownloadJobKey& key, const PullProgress& item);
    void armStallWatch(const DownloadJobKey& key, const std::shared_ptr<Attachment>& attachment);
    void onNoProgress(const DownloadJobKey& key, const std::shared_ptr<Attachment>& attachment);
    // `answered`: the stream had brought at least one item before it broke.
    void onStreamError(const DownloadJobKey& key, std::exception_ptr error, bool answered);
    void onDone(const DownloadJobKey& key);
    QCoro::Task<void> settleSuccess(DownloadJobKey key);
    void fail(const DownloadJobKey& key, const QString& message);
    void complete(const DownloadJobKey& key, bool value);
    std::shared_ptr<PendingResult> registerPending(const DownloadJobKey& key);
    std::shared_ptr<Attachment> takeAttachment(const DownloadJobKey& key);
    bool isCurrent(const DownloadJobKey& key, const std::shared_ptr<Attachment>& attachment) const;
    void store(DownloadJob job);
    DownloadJob adoptedJob(const QString& providerId, const QString& baseUrl, const RuntimeDownloadSnapshot& snapshot) const;
    void ensureDetachedPolling(const QString& providerId, const QString& baseUrl);
    QCoro::Task<void> refreshDetached(QString providerId, QString baseUrl);
    void stopDetachedPolling();
    void disposeAll();

    DownloadsPolicy policy() const;
    QString runtimeName(const QString& providerId) const;

    platform::StateScope& scope_;
    std::map<DownloadJobKey, std::shared_ptr<Attachment>> attachments_;
    std::map<DownloadJobKey, std::shared_ptr<PendingResult>> pendingResults_;
    // The size of each watched job's partial file at the last look: only a change from it shows
    // that the runtime is writing.
    std::map<DownloadJobKey, std::int64_t> partialBytes_;
    std::unique_ptr<DownloadTicks> pollSubscription_;
    QString pollProviderId_;
    QString pollBaseUrl_;
};

// The queue of the program's run: made at first use with no jobs, kept to the end.
extern const platform::Provider<DownloadManager> downloadManagerProvider;

}  // namespace idealoom
