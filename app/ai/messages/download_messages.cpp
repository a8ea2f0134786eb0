/*
 * Builds the sentences shown around model downloads by joining fixed text with the names, sizes
 * and durations passed in. The functions keep no state and insert their text arguments unchanged,
 * so callers format them beforehand.
 */
#include "ai/messages/download_messages.h"

namespace idealoom::DownloadMessages {

QString adoptedNote(const QString& runtime) {
    return QStringLiteral("Already downloading in ") + runtime +
           QStringLiteral(". This app did not start it, so it can only be followed from here — cancel it in ") + runtime +
           QStringLiteral(" if you want it stopped.");
}

QString staleOnDisk(const QString& runtime, std::int64_t size) {
    return QString::number(size) + QStringLiteral(" B downloaded earlier. ") + runtime +
           QStringLiteral(" is not writing to it now.");
}

QString finishedButMissing(const QString& runtime, const QString& modelId) {
    return QStringLiteral("The download finished but ") + runtime + QStringLiteral(" still reports ") + modelId +
           QStringLiteral(" as missing. Try again, or check its Downloads panel for an error.");
}

QString remoteLmStudio(const QString& host, const QString& modelId) {
    return QStringLiteral("Cannot download models on a remote LM Studio host. Download \"") + modelId +
           QStringLiteral("\" in LM Studio on ") + host + QStringLiteral(", then press Save again.");
}

// The size arrives already formatted: "4.1 GB" gives "~4.1 GB expected".
QString estimatedTotal(const QString& size) { return QStringLiteral("~") + size + QStringLiteral(" expected"); }

// Compares the provider id exactly, case included; the display name "LM Studio" would give
// "Cancel".
QString cancelVerb(const QString& providerId) {
    return providerId == QLatin1String("lmstudio") ? QStringLiteral("Detach") : QStringLiteral("Cancel");
}

QString stoppedByApp() {
    return QStringLiteral(
        "Download stopped. This app ended the lms get it had started — Reattach to start it again.");
}

QString noProgress(const QString& runtime, const QString& duration) {
    return runtime + QStringLiteral(" sent no download progress for ") + duration +
           QStringLiteral(
               ", so this app stopped waiting. Retry to ask again — it keeps what it already fetched.");
}

// friendlyLocalRuntimeError recognises this text by "lost the connection to" and "during the
// download". Rewording either phrase here means changing that test too, or the message falls
// through to a row chosen by the cause.
QString connectionLost(const QString& runtime, const QString& cause) {
    return QStringLiteral("Lost the connection to ") + runtime + QStringLiteral(" during the download: ") +
           cause;
}

// Seconds are not converted to minutes: 90 gives "no progress for 90 s".
QString quietFor(std::int64_t seconds) {
    return QStringLiteral("no progress for ") + QString::number(seconds) + QStringLiteral(" s");
}

}  // namespace idealoom::DownloadMessages
