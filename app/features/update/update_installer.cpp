#include "features/update/update_installer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/logging/logger.h"

#ifdef Q_OS_WIN
#include <windows.h>
// windows.h first: these need its types.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
#endif

namespace idealoom::update_installer {
namespace {

using platform::HttpFailure;
using platform::HttpFailureKind;

void removeFolder(const QString& folder) {
    if (!QDir(folder).removeRecursively())
        logWarn(QStringLiteral("[update] partial download not cleaned up: could not remove ") + redactPaths(folder));
}

UpdateInstallResult transferFailed(const QString& reason) {
    return {QStringLiteral("Update download failed: ") + reason + QLatin1Char('.')};
}

#ifdef Q_OS_WIN
// The subject name that the publisher's code-signing certificate carries.
constexpr wchar_t installerPublisher[] = L"Quorvane";
#endif

}  // namespace

QCoro::Task<std::variant<DownloadedInstaller, UpdateInstallResult>> fetchInstaller(
    platform::HttpClient client, QString url, QString fileName, platform::CancelToken cancel, UpdateProgressFn progress) {
    QTemporaryDir made(QDir(QDir::tempPath()).filePath(QStringLiteral("idealoom-update-XXXXXX")));
    if (!made.isValid())
        throw std::runtime_error(("the update download folder could not be made: " + made.errorString()).toStdString());
    made.setAutoRemove(false);
    const QString folder = made.path();
    // The name comes from the feed: only its last part, so that it cannot leave the folder.
    const QString target = QDir(folder).filePath(QFileInfo(fileName).fileName());

    platform::HttpRequest request = platform::HttpRequest::get(url);
    request.budgets.receive = std::chrono::seconds(30);
    request.cancel = cancel;
    const platform::DownloadProgressFn reportProgress = [progress](qint64 received, std::optional<qint64> total) {
        if (progress)
            progress(received, total.value_or(-1));
    };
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

bool digestMatches(const QString& path, const QString& sha256) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    return QString::fromLatin1(hash.result().toHex()) == sha256.trimmed().toLower();
}

#ifdef Q_OS_WIN
SignatureCheck verifyPublisherSignature(const QString& path) {
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = file.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_SAFER_FLAG;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    QString signer;
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signerData = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* certificate = signerData ? WTHelperGetProvCertFromChain(signerData, 0) : nullptr;
        if (certificate) {
            wchar_t name[256] = {};
            CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
            signer = QString::fromWCharArray(name);
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status != ERROR_SUCCESS)
        return {false, QStringLiteral("the system does not trust its signature (0x%1)").arg(quint32(status), 8, 16, QLatin1Char('0'))};
    if (signer != QString::fromWCharArray(installerPublisher))
        return {false, QStringLiteral("it is signed by \"%1\", not by the program's publisher").arg(signer)};
    return {true, {}};
}
#else
SignatureCheck verifyPublisherSignature(const QString&) {
    return {false, QStringLiteral("code signatures cannot be verified on this system")};
}
#endif

}  // namespace idealoom::update_installer
