#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

#include "ai/runtime/local_runtime_client.h"

namespace idealoom {

enum class DownloadStatus { queued, resolving, downloading, finalising, stalled, detached, completed, failed, canceled };

// started through start(), or found on disk by reconcile().
enum class DownloadOrigin { user, adoptedFromProbe };

// completed, failed and canceled end a job; every other status is active.
bool isFinishedStatus(DownloadStatus status);

// One job per model and runtime.
struct DownloadJobKey {
    QString modelId;     // the curated row's id, or the model id as the program names it
    QString providerId;  // "ollama" or "lmstudio"

    bool operator==(const DownloadJobKey&) const = default;
    bool operator<(const DownloadJobKey& other) const {
        return modelId != other.modelId ? modelId < other.modelId : providerId < other.providerId;
    }
};

// The bytes seen over the last five seconds, for the transfer rate and the time left.
class ThroughputWindow {
public:
    struct Sample {
        std::int64_t bytes = 0;
        QDateTime t;
    };

    static constexpr std::chrono::seconds window{5};

    // The samples not older than five seconds before t, then (bytes, t).
    ThroughputWindow add(std::int64_t bytes, const QDateTime& t) const;
    // Bytes per second between the first and the last sample; none with fewer than two samples,
    // no time between them, or no growth.
    std::optional<double> bytesPerSecond() const;
    // Seconds left at the current rate, rounded to the nearest whole second; none unless both
    // counts are known, completed is below total and the rate is above 0.
    std::optional<std::chrono::seconds> etaFor(std::optional<std::int64_t> completed, std::optional<std::int64_t> total) const;

    const QList<Sample>& samples() const { return samples_; }

    // Equal when they hold as many samples and give the same rate.
    bool operator==(const ThroughputWindow& other) const;

private:
    QList<Sample> samples_;
};

// A left-out value keeps the old one; clearError empties error and errorDetails. The key, pull
// key, base URL, name, expected size, origin, start and partial path never change.
struct DownloadJobChanges {
    std::optional<QString> statusText{};
    std::optional<std::int64_t> completed{};
    std::optional<std::int64_t> total{};
    std::optional<QString> progressLabel{};
    std::optional<QString> error{};
    std::optional<QString> errorDetails{};
    std::optional<bool> attached{};
    std::optional<QDateTime> lastProgressAt{};
    std::optional<ThroughputWindow> throughput{};
    bool clearError = false;
};

// The observable record of one download. A value: a change builds a copy.
struct DownloadJob {
    DownloadJobKey key;
    QString pullKey;  // what the runtime's pull is given
    QString baseUrl;  // as stored in the AI settings
    QString displayName;
    DownloadStatus status = DownloadStatus::queued;
    QString statusText;
    std::optional<std::int64_t> completed;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> expectedBytes;  // the curated size
    std::optional<QString> progressLabel;       // the runtime's own progress text
    std::optional<QString> error;
    std::optional<QString> errorDetails;  // always set with error, to the same text
    DownloadOrigin origin = DownloadOrigin::user;
    bool attached = false;  // its progress stream is followed
    QDateTime startedAt;
    std::optional<QDateTime> lastProgressAt;
    std::optional<QString> partialPath;
    ThroughputWindow throughput;

    using Changes = DownloadJobChanges;
    DownloadJob copyWith(DownloadStatus nextStatus, const Changes& changes = {}) const;

    bool isActive() const { return !isFinishedStatus(status); }
    // completed / total within 0 to 1; none without a total above 0.
    std::optional<double> fraction() const;
    std::optional<double> bytesPerSecond() const { return throughput.bytesPerSecond(); }
    std::optional<std::chrono::seconds> eta() const { return throughput.etaFor(completed, total); }

    bool operator==(const DownloadJob&) const = default;
};

// The next status of a job that receives a progress item (first rule that matches): stalled,
// error, done, every byte in (finalising), bytes or a label (downloading), a job not yet
// downloading becomes resolving, otherwise it keeps its status.
DownloadStatus statusFor(const PullProgress& item, DownloadStatus current);

}  // namespace idealoom
