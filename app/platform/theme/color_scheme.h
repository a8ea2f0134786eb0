#pragma once

#include <QColor>
#include <QList>
#include <QRgb>
#include <utility>

namespace idealoom::platform {

// The program's brand colour; every theme is generated from it.
inline constexpr QRgb idealoomSeedColor = 0xFF3A7BD5;

enum class Brightness { light, dark };

// The colour roles of one theme, Material 3 style: a role and its "on" role (text and icons drawn
// on it) always contrast; containers are quieter versions of their accent; the surface container
// ladder (lowest .. highest) gives panels, cards and dialogs their depth without shadows.
// Generated from a seed by fromSeed: primary keeps the seed's hue, secondary is a calmer version,
// tertiary turns the hue by 60 degrees, error is a fixed red, surfaces are near-neutral greys
// tinted with the seed.
struct ColorScheme {
    Brightness brightness = Brightness::light;

    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, inverseOnSurface, inversePrimary;
    QColor scrim, shadow;

    static ColorScheme fromSeed(QColor seed, Brightness brightness);

    // Every role by name, in declaration order; for blending, comparing and listing schemes.
    using Role = QColor ColorScheme::*;
    static const QList<std::pair<const char*, Role>>& roles();

    // Each role mixed in sRGB: t = 0 gives from, t = 1 gives to; the brightness is to's once t > 0.5.
    static ColorScheme lerp(const ColorScheme& from, const ColorScheme& to, double t);

    bool operator==(const ColorScheme& other) const;
};

}  // namespace idealoom::platform
