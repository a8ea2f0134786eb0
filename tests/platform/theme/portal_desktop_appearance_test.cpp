/*
 * Runs PortalDesktopAppearance against fake portals on a real D-Bus daemon started for each test.
 * The fixture opens two connections to that daemon: one publishes a fake settings object, the
 * other is handed to the class under test, so requests and signals cross the bus as they would on
 * a desktop. A test publishes its fake first, then builds the appearance object and waits for its
 * signals. The last test needs no daemon, because it works on a connection that was never opened.
 */
#include "platform/theme/portal_desktop_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace idealoom::platform {
namespace {

// A stand-in for the desktop portal's settings interface. Old portals answer only Read, with the
// value wrapped twice; current ones also answer ReadOne.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint colorScheme = 1;
    // Counts calls to Read alone, so a test can tell which of the two methods the client used.
    int reads = 0;

public slots:
    QDBusVariant Read(const QString& nameSpace, const QString& key) {
        ++reads;
        // ReadOne already returns the value in one variant, and this puts a second around it: 1u
        // becomes variant(variant(1u)), as the older method delivers it.
        return QDBusVariant(QVariant::fromValue(ReadOne(nameSpace, key)));
    }
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key) {
        if (nameSpace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(colorScheme);
        return QDBusVariant(QVariant());
    }

signals:
    void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);
};

// Has no ReadOne slot, so a call to that name comes back as an error and the client has to try
// Read.
class OldFakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public slots:
    QDBusVariant Read(const QString&, const QString&) {
        return QDBusVariant(QVariant::fromValue(QDBusVariant(2u)));
    }
};

// A private bus per test, so neither the machine's desktop nor its absence matters.
class PortalDesktopAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // With --nofork the daemon stays the direct child of QProcess, so terminate() in TearDown
        // reaches it. --print-address=1 writes the bus address to standard output, where it is
        // read below.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=/usr/share/dbus-1/session.conf"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon_.waitForStarted());
        ASSERT_TRUE(daemon_.waitForReadyRead(10000));
        // The address arrives as a line, and its line break must go before it can be used to
        // connect.
        const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
        // Qt keeps connections in a process-wide table under these names. Two names give two
        // separate connections, and TearDown has to release both so that the next test can bind
        // the same names to its own daemon.
        portalSide_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("portal_side")));
        appSide_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("app_side")));
        ASSERT_TRUE(portalSide_->isConnected());
        ASSERT_TRUE(appSide_->isConnected());
    }

    void TearDown() override {
        // TearDown also runs after a skipped SetUp. The daemon was never started then, and there
        // are no connections to release.
        if (daemon_.state() == QProcess::NotRunning)
            return;
        // Qt closes a named connection only when no QDBusConnection object refers to it any more,
        // so the fixture's own handles go before the names are released.
        portalSide_.reset();
        appSide_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal_side"));
        QDBusConnection::disconnectFromBus(QStringLiteral("app_side"));
        daemon_.terminate();
        daemon_.waitForFinished();
    }

    // Call this before building PortalDesktopAppearance, so that the service and its object exist
    // when the first request reaches the bus. Signals are exported along with the slots, since
    // SettingChanged has to travel to the other connection.
    void publish(QObject* settings) {
        ASSERT_TRUE(portalSide_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        ASSERT_TRUE(portalSide_->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), settings,
                                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    }

    QProcess daemon_;
    std::unique_ptr<QDBusConnection> portalSide_;
    std::unique_ptr<QDBusConnection> appSide_;
};

TEST_F(PortalDesktopAppearanceTest, ReadsThePreferenceAndFollowsItsChanges) {
    FakePortalSettings settings;
    publish(&settings);
    PortalDesktopAppearance appearance(*appSide_);
    // Attaching the spies after construction relies on the portal's answer arriving through the
    // event loop, which first runs inside wait().
    QSignalSpy read(&appearance, &DesktopAppearance::read);
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);
    ASSERT_TRUE(read.wait(10000));
    EXPECT_EQ(appearance.preferredBrightness(), Brightness::dark);
    EXPECT_EQ(settings.reads, 0);  // ReadOne answered
    EXPECT_EQ(changed.count(), 0) << "the first answer is the look the desktop had, not a change";

    emit settings.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                 QDBusVariant(2u));
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_EQ(appearance.preferredBrightness(), Brightness::light);

    // The unrelated setting goes out first on purpose. Messages from one sender arrive in order,
    // so once the colour scheme change has been seen this one has been handled as well, and a
    // count of 2 shows that it was ignored.
    emit settings.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("clock-format"),
                                 QDBusVariant(QStringLiteral("24h")));
    emit settings.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                 QDBusVariant(0u));
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_EQ(changed.count(), 2);  // the unrelated setting announced nothing
    EXPECT_EQ(read.count(), 1);
    EXPECT_EQ(appearance.preferredBrightness(), std::nullopt);
}

TEST_F(PortalDesktopAppearanceTest, FallsBackToReadOnAnOlderPortal) {
    OldFakePortalSettings settings;
    publish(&settings);
    PortalDesktopAppearance appearance(*appSide_);
    QSignalSpy read(&appearance, &DesktopAppearance::read);
    ASSERT_TRUE(read.wait(10000));
    EXPECT_EQ(appearance.preferredBrightness(), Brightness::light);
}

TEST_F(PortalDesktopAppearanceTest, WithoutAPortalThereIsNoPreference) {
    PortalDesktopAppearance appearance(*appSide_);
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);
    QSignalSpy read(&appearance, &DesktopAppearance::read);
    // The bus answers a call to a missing service with an error; wait for it to have arrived.
    QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // This blocking call goes over the same connection as the earlier request, so its reply comes
    // behind the error for the missing service.
    appSide_->call(ping);
    // Delivers what has been queued for the appearance object; without it the counts below could
    // be zero merely because nothing had been handled yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(read.count(), 0);
    EXPECT_EQ(appearance.preferredBrightness(), std::nullopt);
}

// A QDBusConnection made from a name nobody connected is a disconnected one, so this test does
// without the fixture and runs even where dbus-daemon is not installed.
TEST(PortalDesktopAppearanceOffline, ADisconnectedBusGivesNoPreference) {
    PortalDesktopAppearance appearance(QDBusConnection(QStringLiteral("never_connected")));
    EXPECT_EQ(appearance.preferredBrightness(), std::nullopt);
    EXPECT_EQ(appearance.textScaleFactor(), 1.0);
}

}  // namespace
}  // namespace idealoom::platform

#include "portal_desktop_appearance_test.moc"
