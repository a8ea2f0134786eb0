/*
 * Finds out whether a newer version is on offer and, on Windows, downloads, verifies and starts
 * its installer. A check tries the answer saved in the settings file first, then fetches
 * latest.json, picks the version meant for this install source, ranks it against the running one
 * and saves a newer version for later checks. downloadAndInstall works from the result of such a
 * check. The settings file is the state they share: the skipped version and the feed address set
 * here take effect when the next check reads them. Notes for the running version come from the
 * program's own assets, not from the feed.
 */
#include "features/update/update_service.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include "core/full_version.h"
#include "core/logging/logger.h"
#include "core/storage/app_settings_file.h"
#include "features/update/program_assets.h"
#include "features/update/update_installer.h"
#include "features/update/update_semver.h"
#include "platform/net/http_failure.h"

namespace idealoom {
namespace {

// These names are the stored format of the settings file, so renaming one loses what was saved
// under the old name. The cached ones are written by cacheResult and read back by
// tryResolveCachedUpdate.
constexpr char keyAutoCheck[] = "update_auto_check";
constexpr char keyFeedUrl[] = "update_feed_url";
constexpr char keySkipVersion[] = "update_skip_version";
constexpr char keyLastCheckedAt[] = "update_last_checked_at";
constexpr char keyCachedVersion[] = "update_cached_latest_version";
constexpr char keyCachedAssetName[] = "update_cached_asset_name";
constexpr char keyCachedAssetUrl[] = "update_cached_asset_url";
constexpr char keyCachedSha256[] = "update_cached_sha256";
constexpr char keyCachedNotesVersion[] = "update_cached_notes_version";
constexpr char keyCachedNotesMarkdown[] = "update_cached_notes_markdown";

// A cached answer is good for six hours after the cache write.
constexpr qint64 cacheLifetimeMs = 6LL * 60 * 60 * 1000;

// latest.json is a small document: a version, notes, a few assets. Past this it is not a feed.
constexpr qint64 feedBodyLimit = 1024 * 1024;
// The whole feed request: the connection's 8 s and 12 s for the reply, however it trickles in.
constexpr std::chrono::seconds feedTotal{20};

// A missing key, a JSON null and a value that is not a string all read as empty text, so callers
// need to test only for emptiness.
QString textOf(const QJsonObject& settings, const char* key) {
    return settings.value(QLatin1String(key)).toString().trimmed();
}

// Null is written rather than leaving the key out, so that it replaces an older value; textOf
// later reads it as empty.
QJsonValue jsonOrNull(const std::optional<QString>& text) { return text ? QJsonValue(*text) : QJsonValue(); }

std::optional<QString> nonEmpty(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// latest stays empty when no feed or no usable version was found, and is filled when a version is
// known but is not newer or is skipped.
UpdateCheckResult noUpdate(const QString& running, std::optional<QString> latest = std::nullopt) {
    UpdateCheckResult result;
    result.currentVersion = running;
    result.latestVersion = std::move(latest);
    return result;
}

struct ResolvedAsset {
    QString name;
    QString url;
    QString sha256;
};

// The wanted names form the outer loop, so their order decides and not the feed's: with wanted [a,
// b] and a feed listing b, then a, the result is a. Apart from outer spaces in the feed's name the
// match is exact, case included.
std::optional<ResolvedAsset> selectPlatformAsset(const QList<ResolvedAsset>& assets, const QStringList& wanted) {
    for (const QString& name : wanted) {
        for (const ResolvedAsset& asset : assets)
            if (asset.name.trimmed() == name)
                return asset;
    }
    return std::nullopt;
}

// Cuts a suffix off, so 1.4.0-test.3 gives 1.4.0 and a test build finds the notes of its release.
std::optional<QString> semverOf(const QString& version) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d+\\.\\d+\\.\\d+)"));
    const QRegularExpressionMatch match = pattern.match(version.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// An asset that cannot be loaded is an expected case: it is logged at debug level and gives no
// value, so the caller can try another version. version is taken by value because the coroutine
// still uses it after the co_await.
QCoro::Task<std::optional<CachedReleaseNotes>> tryLoadReleaseNotesAsset(QString version) {
    const QString path = QStringLiteral("docs/releases/v") + version + QStringLiteral(".md");
    QString text;
    try {
        text = co_await ProgramAssets::loadText(path);
    } catch (const AssetLoadError& error) {
        logDebug(QStringLiteral("[update] no bundled release notes for v") + version + QStringLiteral(": ") +
                 QString::fromUtf8(error.what()));
        co_return std::nullopt;
    }
    // trimmed() does not treat a byte order mark as a space, so a file holding nothing else would
    // pass the blank test below if the mark stayed.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (text.trimmed().isEmpty())
        co_return std::nullopt;
    co_return CachedReleaseNotes{version, text};
}

QString managedChannelMessage(const InstallSource& source) {
    if (source.updateCommand)
        return QStringLiteral("This copy was installed from ") + source.label() + QStringLiteral(". Update it with: ") +
               *source.updateCommand;
    return QStringLiteral("This copy was installed from ") + source.label() +
           QStringLiteral(", which manages updates for it.");
}

bool isHttps(const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty(); }

}  // namespace

InsecureUpdateAddressError::InsecureUpdateAddressError(const QString& address)
    : std::runtime_error(("Updates are fetched over HTTPS only; the address " + address + " is not HTTPS.").toStdString()),
      address_(address) {}

// Tells a newer version that can only be announced from one that can be installed. Blank text
// counts as missing, which matches the test downloadAndInstall makes before it gives up.
bool UpdateCheckResult::hasUpdateWithoutAsset() const {
    return hasUpdate && (assetUrl.value_or(QString()).trimmed().isEmpty() || assetName.value_or(QString()).trimmed().isEmpty());
}

// The names must equal those in the feed. An empty list lets no asset match, so a check can still
// report a newer version, but without an installer.
QStringList platformAssetNames() {
#ifdef Q_OS_WIN
    return {QStringLiteral("idealoom-windows-setup.exe")};
#else
    return {};
#endif
}

// Fills each option the caller left unset, because the methods below call these functions and
// dereference the name list without testing them.
UpdateService::UpdateService(UpdateServiceOptions options) : options_(std::move(options)) {
    if (!options_.runningVersion)
        options_.runningVersion = [] { return currentPackageInfo().version; };
    if (!options_.now)
        options_.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!options_.installSource)
        options_.installSource = [] { return detectInstallSource(); };
    if (!options_.wantedAssetNames)
        options_.wantedAssetNames = platformAssetNames();
    // A test process never reaches the program's real feed: only a feed a test names is fetched.
    if (options_.builtInFeedBase.isEmpty() && !QStandardPaths::isTestModeEnabled())
        options_.builtInFeedBase = QString::fromLatin1(builtInUpdateFeedBase);
    platform::HttpClient::Options client;
    client.headers = {{"User-Agent", "idealoom-updater"}};
    client.budgets.connect = std::chrono::seconds(8);
    client.budgets.receive = std::chrono::seconds(12);
    // Releases may be served from another host, but never in the clear.
    client.redirects.sameOrigin = false;
    client.redirects.httpsOnly = true;
    client_ = platform::HttpClient(std::move(client));
}

// Lets one check run at a time. A caller who arrives during a check gets that check's result or
// exception, and its own force value has no effect. Nothing suspends between the test of running_
// and its assignment, which is enough for callers on one thread; there is no lock.
QCoro::Task<UpdateCheckResult> UpdateService::checkForUpdate(bool force) {
    // A second caller (the start-up check and "Check for updates" together) shares the answer.
    if (running_) {
        // A copy is awaited because running_ is reset before the promise finishes, while this
        // caller is still waiting.
        QFuture<UpdateCheckResult> running = *running_;
        co_return co_await running;
    }
    QPromise<UpdateCheckResult> promise;
    running_ = promise.future();
    promise.start();
    std::exception_ptr failure;
    UpdateCheckResult result;
    try {
        result = co_await checkForUpdateInternal(force);
        promise.addResult(result);
    } catch (...) {
        // Kept for two receivers: the promise hands it to the waiting callers, and this caller
        // gets it by the rethrow once the promise is finished.
        failure = std::current_exception();
        promise.setException(failure);
    }
    // Cleared on success and failure alike, and before finish(), so that code woken by the result
    // can start a new check instead of joining the one that is over.
    running_.reset();
    promise.finish();
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<UpdateCheckResult> UpdateService::checkForUpdateInternal(bool force) {
    const QString running = options_.runningVersion().trimmed();
    const QJsonObject settings = co_await AppSettingsFile::read();
    // force passes over the saved answer only. A skipped version stays skipped in a forced check,
    // since the comparison further down does not look at force.
    if (!force) {
        if (auto cached = tryResolveCachedUpdate(settings, running))
            co_return *cached;
    }
    const std::optional<QUrl> base = resolveFeedBaseUri(settings);
    if (!base)
        co_return noUpdate(running);
    // Thrown rather than reported as no update, so that a mistyped or plain HTTP address does not
    // look like an up-to-date program.
    if (!isHttps(*base))
        throw InsecureUpdateAddressError(base->toString());

    const QUrl feedUrl = base->resolved(QUrl(QStringLiteral("latest.json")));
    platform::HttpRequest request = platform::HttpRequest::get(feedUrl.toString());
    request.bodyLimit = feedBodyLimit;
    request.budgets.total = feedTotal;
    platform::HttpResponse response;
    try {
        response = co_await client_.send(std::move(request));
    } catch (const platform::HttpFailure& failure) {
        // A refused certificate or an endless feed says something about the network the user is on.
        logWarn(QStringLiteral("[update] fetching %1 failed: %2")
                    .arg(feedUrl.toString(QUrl::RemoveUserInfo), QString::fromUtf8(failure.what())));
        throw;
    }

    // Unlike a failed request, which is passed on to the caller, a reply that is not JSON or not
    // an object ends as no update.
    nlohmann::ordered_json document;
    try {
        document = nlohmann::ordered_json::parse(response.body.constBegin(), response.body.constEnd());
    } catch (const nlohmann::json::exception& error) {
        logError(QStringLiteral("[update] ") + feedUrl.toString() + QStringLiteral(" is not JSON"), &error);
        co_return noUpdate(running);
    }
    if (!document.is_object())
        co_return noUpdate(running);

    const UpdateManifest manifest = UpdateManifest::parse(document);
    const InstallSource source = co_await options_.installSource();
    // The version on offer depends on the install source and can differ from manifest.version, so
    // the steps below use offered throughout.
    const QString offered = manifest.versionFor(source.id);
    if (offered.isEmpty())
        co_return noUpdate(running);
    // Equal or older versions stop here. A running 1.4.0-test.2 goes on when 1.4.0 is offered,
    // because a test build ranks below its release.
    if (UpdateSemver::compare(running, offered) >= 0)
        co_return noUpdate(running, offered);

    // Compared as text, not by rank, so skipping 1.4.0 does not hide 1.4.1.
    if (offered == textOf(settings, keySkipVersion)) {
        // Saving the skipped version lets later unforced checks answer from the cache. It is saved
        // without an installer, so once the user clears the skip, tryResolveCachedUpdate gives no
        // answer and the feed is asked again.
        co_await cacheResult(std::nullopt, std::nullopt, offered, std::nullopt, std::nullopt);
        co_return noUpdate(running, offered);
    }

    QList<ResolvedAsset> assets;
    QStringList offeredNames;
    for (const UpdateManifestAsset& asset : manifest.assets) {
        // A relative address such as setup.exe lands beneath the feed base, while an absolute one
        // is kept and may name another host.
        assets.append({asset.name, base->resolved(QUrl(asset.url)).toString(), asset.sha256});
        offeredNames.append(asset.name);
    }
    const QStringList wanted = *options_.wantedAssetNames;
    const std::optional<ResolvedAsset> chosen = selectPlatformAsset(assets, wanted);
    // Not an error: the result still says hasUpdate, and hasUpdateWithoutAsset lets the caller
    // tell that there is nothing to install.
    if (!chosen)
        logWarn(QStringLiteral("[update] no installer for this platform in v") + offered +
                QStringLiteral(" — wanted one of [") + wanted.join(QStringLiteral(", ")) +
                QStringLiteral("], feed offered [") + offeredNames.join(QStringLiteral(", ")) + QStringLiteral("]"));

    // A blank digest becomes no digest, and downloadAndInstall then leaves out the comparison and
    // goes straight to the signature.
    const std::optional<QString> digest = chosen ? nonEmpty(chosen->sha256.trimmed()) : std::nullopt;
    // The feed's notes describe manifest.version, so a source that is offered another version gets
    // none rather than the wrong ones.
    const QString notes = offered == manifest.version ? manifest.notes : QString();
    const std::optional<QString> assetName = chosen ? std::optional<QString>(chosen->name) : std::nullopt;
    const std::optional<QString> assetUrl = chosen ? std::optional<QString>(chosen->url) : std::nullopt;
    co_await cacheResult(assetName, assetUrl, offered, notes, digest);

    UpdateCheckResult result;
    result.hasUpdate = true;
    result.currentVersion = running;
    result.latestVersion = offered;
    result.releaseNotes = notes;
    result.assetName = assetName;
    result.assetUrl = assetUrl;
    result.sha256 = digest;
    // Set only on a fetched answer; tryResolveCachedUpdate does not fill it in.
    result.feedBaseUrl = base->toString();
    co_return result;
}

// No value means that the feed must be asked, whereas a returned noUpdate is itself an answer and
// ends the check. The running and skipped versions are compared afresh, so after an installation
// or a skip the same saved data gives the right answer without a request.
std::optional<UpdateCheckResult> UpdateService::tryResolveCachedUpdate(const QJsonObject& settings,
                                                                       const QString& running) const {
    const QDateTime checkedAt = QDateTime::fromString(textOf(settings, keyLastCheckedAt), Qt::ISODateWithMs);
    if (!checkedAt.isValid())
        return std::nullopt;
    // Exactly six hours still counts: a check saved at 08:00 serves until 14:00 and is dropped a
    // millisecond later.
    if (checkedAt.msecsTo(options_.now()) > cacheLifetimeMs)
        return std::nullopt;
    const QString cached = textOf(settings, keyCachedVersion);
    if (cached.isEmpty())
        return std::nullopt;
    if (UpdateSemver::compare(running, cached) < 0 && cached != textOf(settings, keySkipVersion)) {
        const QString assetUrl = textOf(settings, keyCachedAssetUrl);
        const QString assetName = textOf(settings, keyCachedAssetName);
        // An answer without an installer is never given from the cache.
        if (assetUrl.isEmpty() || assetName.isEmpty())
            return std::nullopt;
        UpdateCheckResult result;
        result.hasUpdate = true;
        result.currentVersion = running;
        result.latestVersion = cached;
        // The notes have a version key of their own because cacheResult leaves older notes in
        // place when the new ones are blank. Without this test they would be shown under the wrong
        // version.
        if (textOf(settings, keyCachedNotesVersion) == cached)
            result.releaseNotes = settings.value(QLatin1String(keyCachedNotesMarkdown)).toString();
        result.assetName = assetName;
        result.assetUrl = assetUrl;
        result.sha256 = nonEmpty(textOf(settings, keyCachedSha256));
        return result;
    }
    return noUpdate(running, cached);
}

// The user's address wins over the built-in one. No address and an invalid one both give no value,
// which the check reports as no update; the HTTPS rule is left to the caller.
std::optional<QUrl> UpdateService::resolveFeedBaseUri(const QJsonObject& settings) const {
    QString text = textOf(settings, keyFeedUrl);
    if (text.isEmpty())
        text = options_.builtInFeedBase;
    if (text.isEmpty())
        return std::nullopt;
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Empty arguments overwrite what was stored, so the installer or digest of an earlier version
// cannot be paired with the new one. Only the notes may stay behind, which is why they carry their
// version.
QCoro::Task<void> UpdateService::cacheResult(std::optional<QString> assetName, std::optional<QString> assetUrl,
                                             QString version, std::optional<QString> notes,
                                             std::optional<QString> sha256) {
    const QString checkedAt = options_.now().toUTC().toString(Qt::ISODateWithMs);
    const std::function<void(QJsonObject&)> change = [=](QJsonObject& settings) {
        settings.insert(QLatin1String(keyLastCheckedAt), checkedAt);
        settings.insert(QLatin1String(keyCachedVersion), version);
        settings.insert(QLatin1String(keyCachedAssetName), jsonOrNull(assetName));
        settings.insert(QLatin1String(keyCachedAssetUrl), jsonOrNull(assetUrl));
        settings.insert(QLatin1String(keyCachedSha256), jsonOrNull(sha256));
        if (notes && !notes->trimmed().isEmpty()) {
            settings.insert(QLatin1String(keyCachedNotesVersion), version);
            settings.insert(QLatin1String(keyCachedNotesMarkdown), *notes);
        }
    };
    co_await AppSettingsFile::update(change);
}

// Refusals and failed verification come back as a result with a message for the user, while an
// installer that cannot be started throws. On Windows a successful start does not return at all,
// because the process ends here.
QCoro::Task<UpdateInstallResult> UpdateService::downloadAndInstall(UpdateCheckResult result,
                                                                   platform::CancelToken cancel,
                                                                   UpdateProgressFn progress) {
    const InstallSource source = co_await options_.installSource();
    // Asked before anything is downloaded: a copy managed by another channel must be updated
    // there, so the user gets that channel's command or name instead.
    if (!source.ownsItsUpdates())
        co_return UpdateInstallResult{managedChannelMessage(source)};
    const QString url = result.assetUrl.value_or(QString()).trimmed();
    const QString name = result.assetName.value_or(QString()).trimmed();
    if (url.isEmpty() || name.isEmpty())
        co_return UpdateInstallResult{QStringLiteral("No installer is available for this platform in the latest release.")};
    // Needed besides the check on the feed base, since an asset's address may be absolute and may
    // also come from the settings file.
    if (!isHttps(QUrl(url))) {
        logWarn(QStringLiteral("[update] refused an installer address that is not HTTPS: ") + url);
        co_return UpdateInstallResult{QString::fromLatin1(update_installer::insecureAssetMessage)};
    }
#ifdef Q_OS_WIN
    auto fetched = co_await update_installer::fetchInstaller(client_, url, name, cancel, progress);
    // fetchInstaller yields either a finished answer, passed on as it is, or the downloaded file;
    // the std::get below is valid only after this return.
    if (auto* failed = std::get_if<UpdateInstallResult>(&fetched))
        co_return *failed;
    const auto installer = std::get<update_installer::DownloadedInstaller>(fetched);
    // The feed's digest only shows that the file arrived whole; the signature shows who made it.
    if (result.sha256 && !update_installer::digestMatches(installer.path, *result.sha256))
        co_return UpdateInstallResult{QString::fromLatin1(update_installer::digestMismatchMessage)};
    // Must stay ahead of startDetached: this is the last test before the file runs, and the only
    // one when the feed gave no digest.
    const update_installer::SignatureCheck signature = update_installer::verifyPublisherSignature(installer.path);
    if (!signature.trusted) {
        logWarn(QStringLiteral("[update] installer not started: ") + signature.detail);
        co_return UpdateInstallResult{QString::fromLatin1(update_installer::signatureRefusedMessage)};
    }
    // Started directly, never through a shell, so nothing in its name is interpreted.
    if (!QProcess::startDetached(installer.path, {}))
        throw std::runtime_error("the installer could not be started");
    log(QStringLiteral("[update] installer started; the program ends"));
    // Awaited first because std::_Exit runs no destructors or exit handlers, so output still
    // waiting would be lost.
    co_await flush();
    std::_Exit(0);
#else
    Q_UNUSED(cancel);
    Q_UNUSED(progress);
    co_return UpdateInstallResult{QStringLiteral(
        "This build does not install updates itself. Get the new version from your package manager or the "
        "downloads page.")};
#endif
}

// Only a stored boolean counts. A missing key or a text such as "false" gives true, so checks are
// on by default. checkForUpdate does not consult this setting; whoever starts automatic checks has
// to.
QCoro::Task<bool> UpdateService::isAutoCheckEnabled() {
    const QJsonObject settings = co_await AppSettingsFile::read();
    const QJsonValue value = settings.value(QLatin1String(keyAutoCheck));
    co_return value.isBool() ? value.toBool() : true;
}

QCoro::Task<void> UpdateService::setAutoCheckEnabled(bool enabled) {
    const std::function<void(QJsonObject&)> change = [enabled](QJsonObject& settings) {
        settings.insert(QLatin1String(keyAutoCheck), enabled);
    };
    co_await AppSettingsFile::update(change);
}

// Holds one version, so skipping 1.5.0 replaces an earlier skip of 1.4.0. Pass latestVersion
// unchanged, because a check compares the text exactly and v1.5.0 would not match 1.5.0.
QCoro::Task<void> UpdateService::skipVersion(QString version) {
    const std::function<void(QJsonObject&)> change = [version](QJsonObject& settings) {
        settings.insert(QLatin1String(keySkipVersion), version);
    };
    co_await AppSettingsFile::update(change);
}

QCoro::Task<void> UpdateService::clearSkippedVersion() {
    const std::function<void(QJsonObject&)> change = [](QJsonObject& settings) {
        settings.remove(QLatin1String(keySkipVersion));
    };
    co_await AppSettingsFile::update(change);
}

// The time is stored in UTC and converted to local time for display. Missing and unreadable text
// both give no value.
QCoro::Task<std::optional<QDateTime>> UpdateService::getLastCheckedAt() {
    const QJsonObject settings = co_await AppSettingsFile::read();
    const QString text = textOf(settings, keyLastCheckedAt);
    if (text.isEmpty())
        co_return std::nullopt;
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        co_return std::nullopt;
    co_return at.toLocalTime();
}

// A blank text removes the key, which brings the built-in feed back. The address is stored as
// typed apart from outer spaces and is judged when a check uses it.
QCoro::Task<void> UpdateService::setFeedUrlOverride(QString url) {
    const QString trimmed = url.trimmed();
    const std::function<void(QJsonObject&)> change = [trimmed](QJsonObject& settings) {
        if (trimmed.isEmpty())
            settings.remove(QLatin1String(keyFeedUrl));
        else
            settings.insert(QLatin1String(keyFeedUrl), trimmed);
    };
    co_await AppSettingsFile::update(change);
}

QCoro::Task<QString> UpdateService::getFeedUrlOverride() {
    const QJsonObject settings = co_await AppSettingsFile::read();
    co_return textOf(settings, keyFeedUrl);
}

// Gives the text as configured, without the final slash that a check may add, and can be empty
// when no feed is set, as in test mode.
QCoro::Task<QString> UpdateService::getEffectiveFeedUrl() {
    const QString override = co_await getFeedUrlOverride();
    co_return override.isEmpty() ? options_.builtInFeedBase : override;
}

// Looks for the running version's own notes first and then falls back to the newest older ones.
// Running 1.5.0 with files for 1.6.0, 1.4.2 and 1.4.0 gives those of 1.4.2.
QCoro::Task<std::optional<CachedReleaseNotes>> loadBundledReleaseNotes(QString runningVersion) {
    if (runningVersion.isEmpty())
        runningVersion = currentPackageInfo().version;
    const std::optional<QString> version = semverOf(runningVersion);
    if (!version)
        co_return std::nullopt;
    const std::optional<CachedReleaseNotes> own = co_await tryLoadReleaseNotesAsset(*version);
    if (own)
        co_return own;
    static const QRegularExpression pattern(QStringLiteral("docs/releases/v(\\d+\\.\\d+\\.\\d+)\\.md$"));
    // Newest first; a version whose notes are blank counts as missing, so the next one is tried.
    QStringList candidates;
    for (const QString& path : ProgramAssets::allPaths()) {
        const QRegularExpressionMatch match = pattern.match(path);
        // Notes newer than the running version are left out, as they would describe changes this
        // build does not have.
        if (match.hasMatch() && UpdateSemver::compare(match.captured(1), *version) <= 0)
            candidates.append(match.captured(1));
    }
    // Sorted by rank, because text order would put 1.9.0 ahead of 1.10.0.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const QString& a, const QString& b) { return UpdateSemver::compare(a, b) > 0; });
    for (const QString& candidate : candidates) {
        const std::optional<CachedReleaseNotes> found = co_await tryLoadReleaseNotesAsset(candidate);
        if (found)
            co_return found;
    }
    co_return std::nullopt;
}

}  // namespace idealoom
