/*
 * Works out the rate, time left, fraction and next status of a model download. Byte counts go into
 * a ThroughputWindow, whose rate yields the time left, and statusFor() turns a progress item into
 * a status that copyWith() can take. Everything is a value: add() and copyWith() return new
 * objects and leave the old ones unchanged.
 */
#include "ai/downloads/download_job.h"

#include <algorithm>
#include <cmath>

namespace idealoom {

bool isFinishedStatus(DownloadStatus status) {
    return status == DownloadStatus::completed || status == DownloadStatus::failed || status == DownloadStatus::canceled;
}

ThroughputWindow ThroughputWindow::add(std::int64_t bytes, const QDateTime& t) const {
    ThroughputWindow next;
    // For t = 12:00:10 the limit is 12:00:05, and a sample taken exactly then is kept.
    const QDateTime oldest = t.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(window).count());
    for (const Sample& sample : samples_) {
        if (sample.t >= oldest)
            next.samples_.append(sample);
    }
    next.samples_.append(Sample{bytes, t});
    return next;
}

std::optional<double> ThroughputWindow::bytesPerSecond() const {
    if (samples_.size() < 2)
        return std::nullopt;
    const Sample& first = samples_.first();
    const Sample& last = samples_.last();
    // Millisecond timestamps: microsecond precision adds nothing on top.
    const double span = double(first.t.msecsTo(last.t)) / 1000.0;
    // Also covers a clock that was set back between the samples.
    if (span <= 0)
        return std::nullopt;
    const std::int64_t delta = last.bytes - first.bytes;
    if (delta <= 0)
        return std::nullopt;
    // From 10,000,000 to 30,000,000 bytes in 4 s gives 5,000,000 bytes per second.
    return double(delta) / span;
}

std::optional<std::chrono::seconds> ThroughputWindow::etaFor(std::optional<std::int64_t> completed,
                                                            std::optional<std::int64_t> total) const {
    if (!completed || !total || *completed >= *total)
        return std::nullopt;
    const std::optional<double> rate = bytesPerSecond();
    if (!rate || *rate <= 0)
        return std::nullopt;
    // 100 bytes left at 30 per second is 3.33, so 3 s.
    return std::chrono::seconds(std::llround(double(*total - *completed) / *rate));
}

bool ThroughputWindow::operator==(const ThroughputWindow& other) const {
    // Bytes and times are not compared themselves, so any two windows with one sample each are
    // equal.
    return samples_.size() == other.samples_.size() && bytesPerSecond() == other.bytesPerSecond();
}

DownloadJob DownloadJob::copyWith(DownloadStatus nextStatus, const Changes& changes) const {
    DownloadJob next = *this;
    next.status = nextStatus;
    if (changes.statusText)
        next.statusText = *changes.statusText;
    if (changes.completed)
        next.completed = changes.completed;
    if (changes.total)
        next.total = changes.total;
    if (changes.progressLabel)
        next.progressLabel = changes.progressLabel;
    if (changes.error)
        next.error = changes.error;
    if (changes.errorDetails)
        next.errorDetails = changes.errorDetails;
    if (changes.attached)
        next.attached = *changes.attached;
    if (changes.lastProgressAt)
        next.lastProgressAt = changes.lastProgressAt;
    if (changes.throughput)
        next.throughput = *changes.throughput;
    // Comes last, so it also wipes an error given in the same changes.
    if (changes.clearError) {
        next.error.reset();
        next.errorDetails.reset();
    }
    return next;
}

std::optional<double> DownloadJob::fraction() const {
    if (!total || *total <= 0)
        return std::nullopt;
    // An unknown count is taken as 0, and one above the total gives 1.
    return std::clamp(double(completed.value_or(0)) / double(*total), 0.0, 1.0);
}

DownloadStatus statusFor(const PullProgress& item, DownloadStatus current) {
    if (item.stalled)
        return DownloadStatus::stalled;
    if (item.error)
        return DownloadStatus::failed;
    if (item.done)
        return DownloadStatus::completed;
    // All bytes being in does not complete the job; only done does.
    if (item.completed && item.total && *item.total > 0 && *item.completed >= *item.total)
        return DownloadStatus::finalising;
    if (item.completed || item.progressLabel)
        return DownloadStatus::downloading;
    // An item without bytes or label sends a stalled job back to resolving, but leaves a
    // downloading one alone.
    if (current == DownloadStatus::queued || current == DownloadStatus::resolving || current == DownloadStatus::stalled ||
        current == DownloadStatus::detached)
        return DownloadStatus::resolving;
    return current;
}

}  // namespace idealoom
