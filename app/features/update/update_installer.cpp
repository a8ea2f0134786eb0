/*
 * Downloads an update installer into a temporary folder of its own and provides two checks on a
 * file, its SHA-256 digest and its publisher's signature. A download ends either in the folder and
 * path or in a message for the user, and in the second case the folder has been removed again. The
 * checks need only a path and share no state with the download.
 */
#include "features/update/update_installer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/logging/logger.h"
#include "platform/os/code_signature.h"

namespace idealoom::update_installer {
namespace {

using platform::HttpFailure;
using platform::HttpFailureKind;

void removeFolder(const QString& folder) {
    if (!QDir(folder).removeRecursively())
        logWarn(QStringLiteral("[update] partial download not cleaned up: could not remove ") + redactPaths(folder));
}

// The reason comes without a final period, because one is added here: "no route" becomes "Update
// download failed: no route."
UpdateInstallResult transferFailed(const QString& reason) {
    return {QStringLiteral("Update download failed: ") + reason + QLatin1Char('.')};
}

// The subject name that the publisher's code-signing certificate carries.
constexpr char installerPublisher[] = "Quorvane";

}  // namespace

QCoro::Task<std::variant<DownloadedInstaller, UpdateInstallResult>> fetchInstaller(
    platform::HttpClient client, QString url, QString fileName, platform::CancelToken cancel, UpdateProgressFn progress) {
    QTemporaryDir made(QDir(QDir::tempPath()).filePath(QStringLiteral("idealoom-update-XXXXXX")));
    if (!made.isValid())
        throw std::runtime_error(("the update download folder could not be made: " + made.errorString()).toStdString());
    // The installer is still needed after this coroutine ends, so the folder must not go with the
    // local object. From here on each failure path has to reach removeFolder, and after a success
    // the folder is the caller's to remove.
    made.setAutoRemove(false);
    const QString folder = made.path();
    // The name comes from the feed: only its last part, so that it cannot leave the folder.
    const QString target = QDir(folder).filePath(QFileInfo(fileName).fileName());

    platform::HttpRequest request = platform::HttpRequest::get(url);
    request.budgets.receive = std::chrono::seconds(30);
    request.cancel = cancel;
    // An unknown total is passed on as -1, as the callback takes a plain number.
    const platform::DownloadProgressFn reportProgress = [progress](qint64 received, std::optional<qint64> total) {
        if (progress)
            progress(received, total.value_or(-1));
    };
    // The handlers only record a message, so that the folder is removed in one place below.
    std::optional<UpdateInstallResult> failure;
    try {
        co_await client.download(request, target, reportProgress);
    } catch (const HttpFailure& error) {
        if (error.kind() == HttpFailureKind::cancelled) {
            log(QStringLiteral("[update] download cancelled by user"));
            failure = UpdateInstallResult{QString::fromLatin1(cancelledMessage)};
        } else if (error.kind() == HttpFailureKind::connectionTimeout ||
                   error.kind() == HttpFailureKind::receiveTimeout) {
            failure = transferFailed(QStringLiteral("the download timed out (the update server may be unreachable)"));
        } else {
            failure = transferFailed(error.message().isEmpty() ? platform::httpFailureKindName(error.kind())
                                                               : error.message());
        }
    } catch (const platform::CancelledError&) {
        log(QStringLiteral("[update] download cancelled by user"));
        failure = UpdateInstallResult{QString::fromLatin1(cancelledMessage)};
    } catch (const std::exception& error) {
        failure = transferFailed(QString::fromUtf8(error.what()));
    }
    if (failure) {
        removeFolder(folder);
        co_return *failure;
    }
    co_return DownloadedInstaller{folder, target};
}

// A file that cannot be opened or read counts as a mismatch. toHex writes lower case, so the
// feed's text is trimmed and lowered before the comparison: " AB12" is compared as "ab12".
bool digestMatches(const QString& path, const QString& sha256) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    return QString::fromLatin1(hash.result().toHex()) == sha256.trimmed().toLower();
}

SignatureCheck verifyPublisherSignature(const QString& path) {
    // An empty optional means that the signature was accepted; otherwise it holds the reason.
    const std::optional<QString> refusal =
        platform::codeSignatureRefusal(path, QString::fromLatin1(installerPublisher));
    return {!refusal, refusal.value_or(QString())};
}

}  // namespace idealoom::update_installer
