/*
 * Turns one seed colour into a full light or dark colour scheme, and blends and compares schemes.
 * The seed's hue feeds the palettes, and each role takes a fixed tone from one of them, so the
 * tones decide the contrast between roles. Blending and comparing both walk one table of member
 * pointers, and handle the brightness separately because it is no colour.
 */
#include "platform/theme/color_scheme.h"

#include "platform/theme/hct.h"
#include "platform/theme/tonal_palette.h"

#include <algorithm>
#include <cmath>

namespace idealoom::platform {

namespace {

// The "tonal spot" recipe: a moderately colourful primary whatever the seed's own chroma, so a
// loud seed still gives a calm interface.
struct Palettes {
    TonalPalette primary, secondary, tertiary, error, neutral, neutralVariant;

    // Only the seed's hue is used, so even a grey seed gives a primary of chroma 36. The tertiary
    // hue may pass 360: a seed hue of 330 gives 390, which stands for 30 degrees. Error does not
    // depend on the seed.
    explicit Palettes(QColor seed)
        : primary(hueOf(seed), 36.0), secondary(hueOf(seed), 16.0), tertiary(hueOf(seed) + 60.0, 24.0),
          error(25.0, 84.0), neutral(hueOf(seed), 6.0), neutralVariant(hueOf(seed), 8.0) {}

    static double hueOf(QColor seed) { return Hct::fromColor(seed).hue; }
};

struct AccentTones {
    double accent, onAccent, container, onContainer;
};

void setAccent(const TonalPalette& palette, const AccentTones& tones, QColor& accent, QColor& onAccent,
               QColor& container, QColor& onContainer) {
    accent = palette.tone(tones.accent);
    onAccent = palette.tone(tones.onAccent);
    container = palette.tone(tones.container);
    onContainer = palette.tone(tones.onContainer);
}

// Blends 8-bit channels, alpha included, and rounds: 10 to 21 at t 0.5 is 15.5 and gives 16. The
// result stays between the inputs only for t from 0 to 1, which lerp ensures by clamping.
QColor mix(const QColor& a, const QColor& b, double t) {
    const auto channel = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                  channel(a.alpha(), b.alpha()));
}

}  // namespace

ColorScheme ColorScheme::fromSeed(QColor seed, Brightness brightness) {
    const Palettes p(seed);
    const bool light = brightness == Brightness::light;
    // An accent and its on tone lie 60 apart: 40 and 100 in light, 80 and 20 in dark. For
    // containers the gap is 80 in light and 60 in dark. Keep these gaps at 50 or more, or text may
    // lose its contrast.
    const AccentTones accent = light ? AccentTones{40, 100, 90, 10} : AccentTones{80, 20, 30, 90};
    ColorScheme s;
    s.brightness = brightness;
    setAccent(p.primary, accent, s.primary, s.onPrimary, s.primaryContainer, s.onPrimaryContainer);
    setAccent(p.secondary, accent, s.secondary, s.onSecondary, s.secondaryContainer, s.onSecondaryContainer);
    setAccent(p.tertiary, accent, s.tertiary, s.onTertiary, s.tertiaryContainer, s.onTertiaryContainer);
    setAccent(p.error, accent, s.error, s.onError, s.errorContainer, s.onErrorContainer);
    const auto n = [&](double tone) { return p.neutral.tone(tone); };
    const auto nv = [&](double tone) { return p.neutralVariant.tone(tone); };
    // onSurface has to be readable on the whole container ladder. The highest container comes
    // closest to it: 90 against 10 in light, 22 against 90 in dark.
    s.surface = n(light ? 98 : 6);
    s.onSurface = n(light ? 10 : 90);
    s.onSurfaceVariant = nv(light ? 30 : 80);
    s.surfaceContainerLowest = n(light ? 100 : 4);
    s.surfaceContainerLow = n(light ? 96 : 10);
    s.surfaceContainer = n(light ? 94 : 12);
    s.surfaceContainerHigh = n(light ? 92 : 17);
    s.surfaceContainerHighest = n(light ? 90 : 22);
    s.outline = nv(light ? 50 : 60);
    s.outlineVariant = nv(light ? 80 : 30);
    s.inverseSurface = n(light ? 20 : 90);
    s.inverseOnSurface = n(light ? 95 : 20);
    // Drawn on inverseSurface, so it takes the tone primary has in the opposite brightness: 80 on
    // 20 in light, 40 on 90 in dark.
    s.inversePrimary = p.primary.tone(light ? 80 : 40);
    s.scrim = n(0);
    s.shadow = n(0);
    return s;
}

const QList<std::pair<const char*, ColorScheme::Role>>& ColorScheme::roles() {
    // Built once, on the first call. A new colour role must be added here too, or lerp would leave
    // it unset and operator== would miss a difference in it.
    static const QList<std::pair<const char*, Role>> all{
        {"primary", &ColorScheme::primary},
        {"onPrimary", &ColorScheme::onPrimary},
        {"primaryContainer", &ColorScheme::primaryContainer},
        {"onPrimaryContainer", &ColorScheme::onPrimaryContainer},
        {"secondary", &ColorScheme::secondary},
        {"onSecondary", &ColorScheme::onSecondary},
        {"secondaryContainer", &ColorScheme::secondaryContainer},
        {"onSecondaryContainer", &ColorScheme::onSecondaryContainer},
        {"tertiary", &ColorScheme::tertiary},
        {"onTertiary", &ColorScheme::onTertiary},
        {"tertiaryContainer", &ColorScheme::tertiaryContainer},
        {"onTertiaryContainer", &ColorScheme::onTertiaryContainer},
        {"error", &ColorScheme::error},
        {"onError", &ColorScheme::onError},
        {"errorContainer", &ColorScheme::errorContainer},
        {"onErrorContainer", &ColorScheme::onErrorContainer},
        {"surface", &ColorScheme::surface},
        {"onSurface", &ColorScheme::onSurface},
        {"onSurfaceVariant", &ColorScheme::onSurfaceVariant},
        {"surfaceContainerLowest", &ColorScheme::surfaceContainerLowest},
        {"surfaceContainerLow", &ColorScheme::surfaceContainerLow},
        {"surfaceContainer", &ColorScheme::surfaceContainer},
        {"surfaceContainerHigh", &ColorScheme::surfaceContainerHigh},
        {"surfaceContainerHighest", &ColorScheme::surfaceContainerHighest},
        {"outline", &ColorScheme::outline},
        {"outlineVariant", &ColorScheme::outlineVariant},
        {"inverseSurface", &ColorScheme::inverseSurface},
        {"inverseOnSurface", &ColorScheme::inverseOnSurface},
        {"inversePrimary", &ColorScheme::inversePrimary},
        {"scrim", &ColorScheme::scrim},
        {"shadow", &ColorScheme::shadow},
    };
    return all;
}

ColorScheme ColorScheme::lerp(const ColorScheme& from, const ColorScheme& to, double t) {
    t = std::clamp(t, 0.0, 1.0);
    ColorScheme s;
    s.brightness = t > 0.5 ? to.brightness : from.brightness;
    for (const auto& [name, role] : roles())
        s.*role = mix(from.*role, to.*role, t);
    return s;
}

bool ColorScheme::operator==(const ColorScheme& other) const {
    if (brightness != other.brightness)
        return false;
    return std::all_of(roles().begin(), roles().end(),
                       [&](const auto& entry) { return this->*entry.second == other.*entry.second; });
}

}  // namespace idealoom::platform
