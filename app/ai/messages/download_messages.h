#pragma once

#include <QString>
#include <cstdint>

namespace idealoom {

// The user-facing texts of model downloads, composed from their variable parts. "runtime" is a
// runtime's display name: "Ollama" or "LM Studio".
namespace DownloadMessages {

QString adoptedNote(const QString& runtime);
// The size is written as its plain byte count followed by " B".
QString staleOnDisk(const QString& runtime, std::int64_t size);
QString finishedButMissing(const QString& runtime, const QString& modelId);
QString remoteLmStudio(const QString& host, const QString& modelId);
QString estimatedTotal(const QString& size);
// "Detach" for "lmstudio" (its downloads go on in the app), "Cancel" for any other provider.
QString cancelVerb(const QString& providerId);
// A followed LM Studio download whose lms get this app ended itself.
QString stoppedByApp();
// A followed download that brought no news for `duration` ("5 minutes").
QString noProgress(const QString& runtime, const QString& duration);
// A followed download whose connection broke after the runtime had begun to answer: the runtime
// may well still be running. `cause` is the connection's own failure text.
QString connectionLost(const QString& runtime, const QString& cause);
// In place of the rate and the time left of a download that has gone quiet.
QString quietFor(std::int64_t seconds);

}  // namespace DownloadMessages

}  // namespace idealoom
