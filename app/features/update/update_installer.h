#pragma once

// The steps of installing a downloaded update, apart so that each can be tried on its own.

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>
#include <variant>

#include "features/update/update_service.h"

namespace idealoom::update_installer {

inline constexpr char cancelledMessage[] = "Update download cancelled.";
inline constexpr char digestMismatchMessage[] =
    "Downloaded installer failed integrity verification (SHA-256 mismatch).";
inline constexpr char signatureRefusedMessage[] =
    "The downloaded installer was not started: its publisher's signature could not be verified.";
inline constexpr char insecureAssetMessage[] =
    "The installer was not downloaded: its address is not an HTTPS address.";

// The installer in a fresh folder of its own under the system's temporary folder.
struct DownloadedInstaller {
    QString folder;
    QString path;
};

// Downloads `url` as `fileName` into a new "idealoom-update-" folder. A failed or cancelled
// transfer removes the folder and answers the user's message instead. Throws when the folder
// cannot be made.
QCoro::Task<std::variant<DownloadedInstaller, UpdateInstallResult>> fetchInstaller(
    platform::HttpClient client, QString url, QString fileName, platform::CancelToken cancel, UpdateProgressFn progress);

// The file's SHA-256 equals the feed's hexadecimal digest (either case).
bool digestMatches(const QString& path, const QString& sha256);

// The file carries a valid code signature, trusted by the system, of the program's publisher.
struct SignatureCheck {
    bool trusted = false;
    QString detail;  // why not, for the log
};
SignatureCheck verifyPublisherSignature(const QString& path);

}  // namespace idealoom::update_installer
