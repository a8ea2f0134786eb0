/*
 * Asks the desktop portal over D-Bus for the preferred brightness and, on Wayland, the text scale,
 * and follows later changes. Answers to the first questions and change signals both pass through
 * take, which checks a value, stores it and reports whether it differs from the one held. Only a
 * difference is announced, as read() for an answer and as changed() for a signal.
 */
#include "platform/theme/portal_desktop_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

namespace idealoom::platform {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString gnomeInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString textScalingKey = QStringLiteral("text-scaling-factor");

// Peels off at most four layers, so a deeply nested value cannot keep the loop going. A value that
// is not wrapped comes back as it is.
QVariant unwrapped(QVariant v) {
    for (int depth = 0; depth < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    return v;
}

}  // namespace

PortalDesktopAppearance::PortalDesktopAppearance(const QDBusConnection& bus, QObject* parent)
    : DesktopAppearance(parent), bus_(bus) {
    // Without a bus nothing is asked or followed, and the getters keep their defaults: no
    // preference and a scale of 1.0.
    if (!bus_.isConnected())
        return;
    // Must be set before any answer or signal arrives, because take ignores the text scale while
    // it is false.
    followsTextScale_ = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    // Subscribed before the first questions go out, so that a change made between an answer and
    // the subscription is not lost.
    bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QDBusMessage)));
    readSetting(appearanceNamespace, colorSchemeKey);
    if (followsTextScale_)
        readSetting(gnomeInterfaceNamespace, textScalingKey);
}

// ReadOne is the portal's current method; portals before version 2 only know Read, whose answer
// is wrapped in one more variant.
void PortalDesktopAppearance::readSetting(const QString& nameSpace, const QString& key, bool fallBackToRead) {
    const QString method = fallBackToRead ? QStringLiteral("ReadOne") : QStringLiteral("Read");
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, method);
    call << nameSpace << key;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, nameSpace, key, fallBackToRead](QDBusPendingCallWatcher* finished) {
                // The watcher is still emitting its signal here, so it may only be deleted later.
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                // A change signalled meanwhile is newer than this answer.
                if (signalled_.contains(key))
                    return;
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                    if (take(nameSpace, key, reply.arguments().constFirst()))
                        emit read();
                    return;
                }
                // The second try passes false, so it cannot lead to a third. After other errors
                // the value held simply stays.
                if (fallBackToRead && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
                    readSetting(nameSpace, key, false);
            });
}

void PortalDesktopAppearance::onSettingChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() < 3)
        return;
    signalled_.insert(args.at(1).toString());
    if (take(args.at(0).toString(), args.at(1).toString(), args.at(2)))
        emit changed();
}

bool PortalDesktopAppearance::take(const QString& nameSpace, const QString& key, const QVariant& value) {
    if (nameSpace == appearanceNamespace && key == colorSchemeKey) {
        // A value that states no preference is stored too: going from dark to 0 clears the
        // preference and counts as a change.
        const auto brightness = brightnessFromPortalColorScheme(value);
        if (brightness == brightness_)
            return false;
        brightness_ = brightness;
        return true;
    }
    // The flag is checked here as well as in the constructor, because signals can bring this key
    // on platforms where it was never asked for.
    if (followsTextScale_ && nameSpace == gnomeInterfaceNamespace && key == textScalingKey) {
        bool ok = false;
        const double factor = unwrapped(value).toDouble(&ok);
        // A factor outside what any desktop offers is a broken setting, not a wish.
        if (!ok || factor < 0.5 || factor > 3.0 || factor == textScale_)
            return false;
        textScale_ = factor;
        return true;
    }
    return false;
}

}  // namespace idealoom::platform
