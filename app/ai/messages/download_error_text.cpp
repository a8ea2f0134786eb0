/*
 * Turns the raw failure text of a local runtime into a pair: cleaned details and one sentence for
 * the user. The text is cleaned first, then a lower-cased copy runs through a chain of substring
 * tests, and the first hit picks the sentence. Because the needles overlap, the order of the tests
 * is part of the behaviour: narrow rows stand before the broad ones that would also match. A text
 * that hits no row is shown as it is.
 */
#include "ai/messages/download_error_text.h"

#include <QRegularExpression>
#include <initializer_list>

namespace idealoom {
namespace {

QString strip(const QString& raw) {
    QString text = raw.trimmed();
    text.remove(QStringLiteral("This indicates an error which most likely cannot be solved by the library."));
    // Trimmed a second time because removing the sentence can leave blanks at either end.
    text = text.trimmed();
    // Static, so the pattern is compiled once and reused. It matches runs of two or more, so a
    // single line break or tab stays as it is.
    static const QRegularExpression blanks(QStringLiteral("\\s{2,}"));
    return text.replace(blanks, QStringLiteral(" "));
}

// The comparison is case-sensitive and callers pass lower-cased text, so a needle with a capital
// letter would not match.
bool any(const QString& text, std::initializer_list<const char*> needles) {
    for (const char* needle : needles) {
        if (text.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

// The needles may stand in any order and any distance apart.
bool all(const QString& text, std::initializer_list<const char*> needles) {
    for (const char* needle : needles) {
        if (!text.contains(QLatin1String(needle)))
            return false;
    }
    return true;
}

}  // namespace

std::pair<QString, QString> friendlyLocalRuntimeError(const std::optional<QString>& rawError, const QString& baseUrl,
                                                      const QString& runtime) {
    if (!rawError || rawError->trimmed().isEmpty())
        return {QString(), QStringLiteral("Unknown error.")};
    const QString details = strip(*rawError);
    // Only this copy is lower-cased; the details keep their original case for display.
    const QString t = details.toLower();
    // A lambda called on the spot, so that each row can simply return its sentence. The first row
    // has to lead: connectionLost in DownloadMessages appends the cause, so "Lost the connection
    // to Ollama during the download: Connection refused" would otherwise be reported as a service
    // that can't be reached.
    const auto message = [&]() -> QString {
        // A download whose connection broke once the runtime was answering: not a runtime that is down.
        if (all(t, {"lost the connection to", "during the download"}))
            return QStringLiteral("The connection to ") + runtime +
                   QStringLiteral(" was lost during the download. ") + runtime +
                   QStringLiteral(" keeps what it already fetched, so Retry resumes it.");
        if (any(t, {"connection refused", "errno = 111", "socketexception", "connection errored"}))
            return QStringLiteral("Couldn't reach ") + runtime + QStringLiteral(" at ") + baseUrl +
                   QStringLiteral(". The service may have stopped.");
        if (any(t, {"connection timeout", "connectiontimeout"}))
            return QStringLiteral("Connection to ") + runtime + QStringLiteral(" timed out.");
        if (any(t, {"receive timeout", "receivetimeout"}))
            return runtime + QStringLiteral(" did not respond in time.");
        if (any(t, {"send timeout", "sendtimeout"}))
            return QStringLiteral("Could not send the request to ") + runtime + QStringLiteral(".");
        if (any(t, {"-60005", "password was incorrect", "administrator username"}))
            return QStringLiteral(
                "Install failed — the administrator password was incorrect. Try again and enter your macOS login password.");
        // Must stay above the plain "cancel" test, which would also take an osascript cancellation
        // and lose the hint about approval.
        if (any(t, {"pkexec dismissed", "user did not grant permission"}) || all(t, {"osascript", "cancel"}))
            return QStringLiteral("Install canceled — administrator approval is required to install ") + runtime +
                   QStringLiteral(".");
        if (t.contains(QLatin1String("cancel")))
            return QStringLiteral("Canceled.");
        // The blank before the status code makes the digits start a word: "status 404" matches,
        // "id=1404" does not. The other status rows below work the same way.
        if (any(t, {"model not found", "no such model", "pull model manifest", "manifest unknown", "manifest not found",
                    " 404"}))
            return runtime + QStringLiteral(" doesn't have that model tag. The registry may not host it yet.");
        if (t.contains(QLatin1String(" 401")))
            return QStringLiteral("Authentication failed (401).");
        if (t.contains(QLatin1String(" 403")))
            return QStringLiteral("Access denied (403).");
        if (t.contains(QLatin1String(" 429")))
            return QStringLiteral("Rate limit reached. Try again shortly.");
        if (any(t, {" 500", " 502", " 503"}))
            return runtime + QStringLiteral(" returned a server error. Try again shortly.");
        if (t.contains(QLatin1String("1602")))
            return QStringLiteral("Install canceled by the user.");
        if (t.contains(QLatin1String("1603")))
            return QStringLiteral("Installer encountered a fatal error.");
        // Stands before the download row, so "sha256 mismatch, installer download failed" is
        // reported as an integrity failure.
        if (any(t, {"integrity", "sha-256", "sha256", "checksum"}))
            return QStringLiteral("Installer integrity check failed — refusing to run it.");
        if (t.contains(QLatin1String("could not download installer")) || all(t, {"install", "download", "fail"}))
            return QStringLiteral("Could not download the ") + runtime + QStringLiteral(" installer.");
        return details;
    }();
    return {details, message};
}

}  // namespace idealoom
