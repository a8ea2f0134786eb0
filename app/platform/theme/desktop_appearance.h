#pragma once

#include "platform/theme/color_scheme.h"

#include <QObject>
#include <QVariant>
#include <optional>

namespace idealoom::platform {

// What the desktop says about the look it prefers. The real source is the freedesktop portal
// (PortalDesktopAppearance); tests substitute one that they change at will.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Light or dark as the desktop prefers it; none when it states no preference or cannot be asked.
    virtual std::optional<Brightness> preferredBrightness() const = 0;

    // How much larger than Qt already draws it the desktop wants text; 1.0 when it says nothing.
    virtual double textScaleFactor() const { return 1.0; }

signals:
    // Either answer above may differ now: the user changed the desktop's look.
    void changed();
    // The first answers arrived: the look the desktop had before it was asked, not a change.
    void read();
};

// The portal's "color-scheme" value (1 prefer dark, 2 prefer light, 0 no preference), also when
// wrapped in D-Bus variants as the older Read method returns it. Anything else is no preference.
std::optional<Brightness> brightnessFromPortalColorScheme(const QVariant& value);

}  // namespace idealoom::platform
