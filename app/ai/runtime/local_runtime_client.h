#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>
#include <vector>

#include "platform/async/cancel_token.h"

namespace idealoom {

// One item of a model download stream.
struct PullProgress {
    // The runtime's description of the current step; empty when there is none.
    QString status;
    // Bytes done and in all of the current step (LM Studio: bytes, or a percentage out of 100).
    std::optional<std::int64_t> completed;
    std::optional<std::int64_t> total;
    // The layer the step concerns (Ollama only).
    std::optional<QString> digest;
    // Set on the item that ends a failed download.
    std::optional<QString> error;
    // A ready-made progress text from LM Studio's command-line tool.
    std::optional<QString> progressLabel;
    bool done = false;
    // Set on the item LM Studio's download watchdog emits.
    bool stalled = false;

    bool operator==(const PullProgress&) const = default;

    static PullProgress withStatus(QString status) {
        PullProgress item;
        item.status = std::move(status);
        return item;
    }
    static PullProgress failed(QString error, QString status = {}) {
        PullProgress item = withStatus(std::move(status));
        item.error = std::move(error);
        return item;
    }
    static PullProgress measured(QString status, std::int64_t completed, std::int64_t total,
                                 std::optional<QString> progressLabel = std::nullopt) {
        PullProgress item = withStatus(std::move(status));
        item.completed = completed;
        item.total = total;
        item.progressLabel = std::move(progressLabel);
        return item;
    }
};

// A download that a runtime is writing to disk without this program having started it.
struct RuntimeDownloadSnapshot {
    // Publisher and model joined by a slash.
    QString modelKey;
    std::int64_t bytes = 0;
    QDateTime modifiedAt;
    QString path;

    bool operator==(const RuntimeDownloadSnapshot&) const = default;
};

enum class DownloadProbeSupport { none, enumerable };

// How the program reaches one local model runtime. Every operation takes the base URL as the AI
// settings store it (with or without "/v1") and never throws: probing answers false, empty or
// none and logs why. Only pullModel's stream can end in an error.
class LocalRuntimeClient {
public:
    virtual ~LocalRuntimeClient() = default;

    virtual QCoro::Task<bool> isReachable(QString baseUrl) = 0;
    virtual QCoro::Task<bool> hasModel(QString baseUrl, QString model) = 0;
    virtual QCoro::Task<std::map<QString, std::int64_t>> installedSizes(QString baseUrl) = 0;
    virtual QCoro::Task<QStringList> loadedModels(QString baseUrl) = 0;
    // True when the runtime confirmed that the model left memory.
    virtual QCoro::Task<bool> unloadModel(QString baseUrl, QString model) = 0;
    // Work starts with the first item asked for; dropping the stream or cancelling stops it.
    virtual QCoro::AsyncGenerator<PullProgress> pullModel(QString baseUrl, QString model,
                                                          platform::CancelToken cancel) = 0;
    virtual DownloadProbeSupport probeSupportFor(const QString& baseUrl) = 0;
    virtual QCoro::Task<std::vector<RuntimeDownloadSnapshot>> probeActiveDownloads(QString baseUrl) = 0;
};

// The root of a runtime's native API: the URL trimmed, trailing slashes removed, then one final
// "/v1" (any case) removed.
QString stripV1Suffix(const QString& url);

}  // namespace idealoom
