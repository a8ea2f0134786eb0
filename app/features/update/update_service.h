#pragma once

#include <QDateTime>
#include <QFuture>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

#include "features/update/install_source.h"
#include "features/update/update_manifest.h"
#include "platform/async/cancel_token.h"
#include "platform/net/http_client.h"
#include "platform/state/async_value.h"
#include "platform/state/provider.h"

namespace idealoom {

// The feed or an installer address is not HTTPS: nothing is fetched from it.
class InsecureUpdateAddressError : public std::runtime_error {
public:
    explicit InsecureUpdateAddressError(const QString& address);
    const QString& address() const { return address_; }

private:
    QString address_;
};

// What a check found.
struct UpdateCheckResult {
    bool hasUpdate = false;
    std::optional<QString> currentVersion;
    std::optional<QString> latestVersion;
    std::optional<QString> releaseNotes;  // Markdown
    std::optional<QString> assetName;
    std::optional<QString> assetUrl;      // absolute
    std::optional<QString> sha256;        // the feed's digest; none when it gives none
    std::optional<QString> feedBaseUrl;   // none when answered from the cache

    // A newer version without an installer for this platform.
    bool hasUpdateWithoutAsset() const;
};

// What to tell the user after an install attempt that did not end the program.
struct UpdateInstallResult {
    QString message;
};

// Release notes found among the program's assets.
struct CachedReleaseNotes {
    QString version;  // major.minor.patch
    QString markdown;
};

// Bytes received, and the expected total (0 or less when not announced).
using UpdateProgressFn = std::function<void(qint64 received, qint64 expected)>;

// Where the service looks; the defaults are the running program's. Tests replace them.
struct UpdateServiceOptions {
    std::function<QString()> runningVersion;               // default: the package version
    std::function<QDateTime()> now;                        // UTC; default: the system clock
    std::function<QCoro::Task<InstallSource>()> installSource;  // default: detectInstallSource
    std::optional<QStringList> wantedAssetNames;           // default: this platform's installer names
    QString builtInFeedBase;  // default: the program's feed (none in a test process)
};

inline constexpr char builtInUpdateFeedBase[] = "https://idealoom.app/updates/";

// Finds newer releases in the release feed (remembered for six hours in the settings file, one
// version can be skipped) and, for a copy from the program's own download on Windows, fetches,
// verifies and starts the new installer. Interface thread only.
class UpdateService {
public:
    explicit UpdateService(UpdateServiceOptions options = {});

    // Fails with the HTTP client's failure, UpdateFeedFormatError or InsecureUpdateAddressError.
    // A call while a check runs awaits that check and answers what it answers.
    QCoro::Task<UpdateCheckResult> checkForUpdate(bool force = false);
    // Ends the program when the installer starts; otherwise says why not. Fails only when the
    // download folder cannot be made or the installer cannot be started.
    QCoro::Task<UpdateInstallResult> downloadAndInstall(UpdateCheckResult result, platform::CancelToken cancel,
                                                        UpdateProgressFn progress);

    QCoro::Task<bool> isAutoCheckEnabled();
    QCoro::Task<void> setAutoCheckEnabled(bool enabled);
    QCoro::Task<void> skipVersion(QString version);
    QCoro::Task<void> clearSkippedVersion();
    QCoro::Task<std::optional<QDateTime>> getLastCheckedAt();  // local time
    QCoro::Task<void> setFeedUrlOverride(QString url);
    QCoro::Task<QString> getFeedUrlOverride();
    QCoro::Task<QString> getEffectiveFeedUrl();

    bool isChecking() const { return running_.has_value(); }
    const UpdateServiceOptions& options() const { return options_; }

private:
    QCoro::Task<UpdateCheckResult> checkForUpdateInternal(bool force);
    std::optional<UpdateCheckResult> tryResolveCachedUpdate(const QJsonObject& settings, const QString& running) const;
    std::optional<QUrl> resolveFeedBaseUri(const QJsonObject& settings) const;
    QCoro::Task<void> cacheResult(std::optional<QString> assetName, std::optional<QString> assetUrl, QString version,
                                  std::optional<QString> notes, std::optional<QString> sha256);

    UpdateServiceOptions options_;
    platform::HttpClient client_;
    std::optional<QFuture<UpdateCheckResult>> running_;
};

// The installer names this platform takes, in order of preference (none on Linux, where the
// package manager or the downloads page updates the program).
QStringList platformAssetNames();

// The running version's release notes among the assets, else those of the newest older version
// bundled; none when there are none.
QCoro::Task<std::optional<CachedReleaseNotes>> loadBundledReleaseNotes(QString runningVersion = {});

inline const platform::Provider<UpdateService> updateServiceProvider{[] { return std::make_unique<UpdateService>(); }};

inline const platform::Provider<platform::AsyncHolder<bool>> updateAutoCheckProvider{[](platform::StateScope& scope) {
    return std::make_unique<platform::AsyncHolder<bool>>(
        [&scope]() -> QCoro::Task<bool> { co_return co_await updateServiceProvider.in(scope).isAutoCheckEnabled(); });
}};

inline const platform::Provider<platform::AsyncHolder<std::optional<CachedReleaseNotes>>>
    currentVersionReleaseNotesProvider{[] {
        return std::make_unique<platform::AsyncHolder<std::optional<CachedReleaseNotes>>>(
            []() -> QCoro::Task<std::optional<CachedReleaseNotes>> { co_return co_await loadBundledReleaseNotes(); });
    }};

inline const platform::Provider<platform::AsyncHolder<InstallSource>> installSourceProvider{[] {
    return std::make_unique<platform::AsyncHolder<InstallSource>>(
        []() -> QCoro::Task<InstallSource> { co_return co_await detectInstallSource(); });
}};

}  // namespace idealoom
