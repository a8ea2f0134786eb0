#pragma once

#include "platform/theme/desktop_appearance.h"

#include <QDBusConnection>
#include <QSet>

class QDBusMessage;

namespace idealoom::platform {

// The desktop's preferences from the freedesktop portal (org.freedesktop.portal.Desktop,
// /org/freedesktop/portal/desktop, interface org.freedesktop.portal.Settings):
// "org.freedesktop.appearance" "color-scheme", followed through SettingChanged. Asked
// asynchronously, so start-up never waits for the bus; until the answer, and without a session
// bus or portal, there is no preference. The first answers come as read(), later ones as changed().
//
// Text size: on X11 the desktop's text scaling already reaches Qt as Xft.dpi, which Qt applies to
// every point size, so the factor stays 1.0 there. On Wayland Qt sees only the output scale, so
// GNOME's "org.gnome.desktop.interface" "text-scaling-factor" is read through the same portal.
class PortalDesktopAppearance : public DesktopAppearance {
    Q_OBJECT
public:
    // The session bus unless a test hands in a private one.
    explicit PortalDesktopAppearance(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                     QObject* parent = nullptr);

    std::optional<Brightness> preferredBrightness() const override { return brightness_; }
    double textScaleFactor() const override { return textScale_; }

private slots:
    void onSettingChanged(const QDBusMessage& message);

private:
    void readSetting(const QString& nameSpace, const QString& key, bool fallBackToRead = true);
    // Whether the value differs from the one held.
    bool take(const QString& nameSpace, const QString& key, const QVariant& value);

    QDBusConnection bus_;
    std::optional<Brightness> brightness_;
    double textScale_ = 1.0;
    bool followsTextScale_ = false;
    QSet<QString> signalled_;
};

}  // namespace idealoom::platform
