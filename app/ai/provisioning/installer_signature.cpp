#include "ai/provisioning/local_runtime_installer.h"

#ifdef Q_OS_WIN
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on
#endif

namespace idealoom {

#ifdef Q_OS_WIN
namespace {

// WinVerifyTrust checks the Authenticode signature and its chain up to a trusted root (revocation
// included); the signer's name is then read from the leaf certificate of the signature.
std::optional<QString> verifyOnWindows(const QString& path, const QString& expectedSigner) {
    const std::wstring file = path.toStdWString();
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = file.c_str();

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_SAFER_FLAG;

    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::optional<QString> refusal;
    if (status != ERROR_SUCCESS) {
        refusal = QStringLiteral("no valid signature (0x%1)").arg(static_cast<quint32>(status), 8, 16, QLatin1Char('0'));
    } else {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* leaf = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (!leaf || !leaf->pCert) {
            refusal = QStringLiteral("the signer could not be read");
        } else {
            wchar_t name[256] = {};
            CertGetNameStringW(leaf->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
            const QString signerName = QString::fromWCharArray(name);
            if (signerName != expectedSigner)
                refusal = QStringLiteral("signed by \"%1\", not \"%2\"").arg(signerName, expectedSigner);
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return refusal;
}

}  // namespace

InstallerVerifier platformInstallerVerifier(QString expectedSigner) {
    return [expectedSigner](QString path) -> QCoro::Task<std::optional<QString>> {
        // Revocation checks reach the network: off the interface thread.
        co_return co_await QtConcurrent::run([path, expectedSigner] { return verifyOnWindows(path, expectedSigner); });
    };
}
#else
InstallerVerifier platformInstallerVerifier(QString) {
    return [](QString) -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral("code signatures cannot be checked on this system");
    };
}
#endif

}  // namespace idealoom
