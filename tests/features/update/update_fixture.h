#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>

#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_fixture.h"
#include "core/crypto/master_key.h"
#include "core/storage/app_settings_file.h"
#include "features/update/https_feed_fixture.h"
#include "features/update/program_assets.h"
#include "features/update/update_service.h"
#include "platform/plugins/plugin_registry.h"
#include "platform/state/state_scope.h"
#include "support/async_helpers.h"

namespace idealoom::testing {

// Remembers every address it is asked to open; answers `opens`.
class RecordingUrlOpener : public platform::UrlOpener {
public:
    RecordingUrlOpener(QList<QUrl>* opened, const bool* opens) : opened_(opened), opens_(opens) {}
    bool openUrl(const QUrl& url) override {
        opened_->append(url);
        return *opens_;
    }

private:
    QList<QUrl>* opened_;
    const bool* opens_;
};

// A settings file under an active key, an HTTPS feed on 127.0.0.1 that this process trusts, a
// clock the test moves, an install source and running version of the test's choosing, assets of
// its own and a browser that only records.
class UpdateFixture : public CryptoFixture {
protected:
    void SetUp() override {
        CryptoFixture::SetUp();
        std::array<unsigned char, 32> bytes;
        bytes.fill(9);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        platform::PluginRegistry::current()->registerUrlOpener(std::make_unique<RecordingUrlOpener>(&opened, &opens));
        ProgramAssets::setFolderForTests(assets.path());
        feed = std::make_unique<HttpsFeedServer>();
        source = InstallSource{QStringLiteral("cdn"), std::nullopt, std::nullopt};
        // Every use of the service in the test's scope, views included, goes to the loopback feed.
        service();
    }
    void TearDown() override {
        scope.reset();
        feed.reset();
        ProgramAssets::setFolderForTests({});
        CryptoFixture::TearDown();
    }

    UpdateServiceOptions options() {
        UpdateServiceOptions made;
        made.runningVersion = [this] { return running; };
        made.now = [this] { return now; };
        // A copy: g++ 12 moves from a member named in co_return.
        made.installSource = [this]() -> QCoro::Task<InstallSource> { co_return InstallSource(source); };
        made.wantedAssetNames = QStringList{QStringLiteral("idealoom-windows-setup.exe")};
        made.builtInFeedBase = feedBase();
        return made;
    }
    QString feedBase() const { return feed->url(QStringLiteral("/updates/")); }

    // The one service of `scope`, built with options().
    UpdateService& service() {
        if (!scope.contains(updateServiceProvider))
            scope.overrideWith(updateServiceProvider, std::make_unique<UpdateService>(options()));
        return updateServiceProvider.in(scope);
    }

    void serveFeed(const QByteArray& json, const QByteArray& path = "/updates/latest.json") {
        feed->on(path, FeedReply{200, "application/json", json});
    }
    int feedRequests() const { return feed->requestCount("/updates/latest.json"); }

    UpdateCheckResult check(bool force = false) {
        auto outcome = waitForOutcome(service().checkForUpdate(force));
        EXPECT_FALSE(outcome.error) << outcome.error->toStdString();
        return outcome.value.value_or(UpdateCheckResult{});
    }

    void store(const QJsonObject& settings) {
        ASSERT_FALSE(waitForOutcome(AppSettingsFile::write(settings)).error.has_value());
    }
    QJsonObject stored() { return *waitForOutcome(AppSettingsFile::read()).value; }

    void writeAsset(const QString& path, const QByteArray& bytes) {
        const QString file = QDir(assets.path()).filePath(path);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        ProgramAssets::setFolderForTests(assets.path());
    }

    static InstallSource channel(const char* id) {
        return *parseInstallChannelStamp(QStringLiteral("channel=") + QLatin1String(id));
    }

    QTemporaryDir assets;
    std::unique_ptr<HttpsFeedServer> feed;
    platform::StateScope scope;
    QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(15, 5), Qt::UTC);
    QString running = QStringLiteral("2.0.0");
    InstallSource source;
    QList<QUrl> opened;
    bool opens = true;
};

}  // namespace idealoom::testing
