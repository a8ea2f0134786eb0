/*
 * Asks Windows whether a file's signature is trusted, then compares the leaf certificate's display
 * name with the expected signer, and returns a reason to refuse or nothing. The name is read from
 * the state the trust check leaves behind, so that state is closed only afterwards. On other
 * systems each call returns a refusal.
 */
#include "platform/os/code_signature.h"

#ifdef Q_OS_WIN
#include <QDir>

// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on
#endif

namespace idealoom::platform {

#ifdef Q_OS_WIN
std::optional<QString> codeSignatureRefusal(const QString& path, const QString& expectedSigner) {
    // fileInfo holds only a pointer into this string, so it must outlive the closing call.
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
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
    // Keeps the state open in hWVTStateData, where the signer lookup reads it.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_SAFER_FLAG;

    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::optional<QString> refusal;
    if (status != ERROR_SUCCESS) {
        // The unsigned cast gives a negative status its eight hex digits: -2146762496 prints as
        // 0x800b0100.
        refusal = QStringLiteral("the system does not trust its signature (0x%1)")
                      .arg(static_cast<quint32>(status), 8, 16, QLatin1Char('0'));
    } else {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer =
            provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* leaf = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (!leaf || !leaf->pCert) {
            refusal = QStringLiteral("the signer could not be read");
        } else {
            wchar_t name[256] = {};
            CertGetNameStringW(leaf->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
            const QString signerName = QString::fromWCharArray(name);
            if (signerName != expectedSigner)
                refusal =
                    QStringLiteral("it is signed by \"%1\", not by \"%2\"").arg(signerName, expectedSigner);
        }
    }
    // Reached on refusal and success alike, because the state from the verify call is freed only
    // by this second call on the same data.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return refusal;
}
#else
std::optional<QString> codeSignatureRefusal(const QString&, const QString&) {
    return QStringLiteral("code signatures cannot be checked on this system");
}
#endif

}  // namespace idealoom::platform
