/*
 * Holds the theme mode and the text-size factor as live state, backed by the app's settings file.
 * Each holder starts a load when it is built; a usable stored value or a save settles it, and a
 * load then changes nothing more. A save applies the value before it writes, so a failed write
 * leaves the new value in effect and the error reaches whoever awaits the save.
 */
#include "features/settings/display_settings.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include "core/storage/app_settings_file.h"
#include "platform/async/detached.h"

namespace idealoom {
namespace {

const QString kThemeModeKey = QStringLiteral("theme_mode");
const QString kTextScaleKey = QStringLiteral("ui_text_scale");

}  // namespace

QString themeModeKeyText(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::system: return QStringLiteral("system");
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    }
    return QStringLiteral("system");
}

ThemeModeNotifier::ThemeModeNotifier() : StateHolder(ThemeMode::system) { platform::spawnDetached(load()); }

QCoro::Task<void> ThemeModeNotifier::load() {
    if (settled_)
        co_return;
    QPointer<ThemeModeNotifier> self(this);
    // Before the unlock the theme follows the desktop; the unlocked shell loads again.
    if (!co_await AppSettingsFile::isReadable())
        co_return;
    const QJsonObject settings = co_await AppSettingsFile::read();
    // The object may be gone after an await, so `self` is tested before a member is read. A save
    // made during the read has set `settled_`, and its newer choice wins over the file.
    if (!self || settled_)
        co_return;
    const QJsonValue value = settings.value(kThemeModeKey);
    if (!value.isString())
        co_return;
    // Any other text, say "sepia", settles as system. A missing or non-string value has already
    // returned above, which leaves a later load free to try again.
    const QString text = value.toString();
    settled_ = true;
    set(text == QLatin1String("light") ? ThemeMode::light
        : text == QLatin1String("dark") ? ThemeMode::dark
                                        : ThemeMode::system);
}

QCoro::Task<void> ThemeModeNotifier::save(ThemeMode mode) {
    // Both flags are raised before `set`, so code that it runs already sees them.
    settled_ = true;
    chosen_ = true;
    set(mode);
    // One read-change-write turn, so an overlapping writer of other keys keeps its keys.
    co_await AppSettingsFile::update([mode](QJsonObject& settings) { settings[kThemeModeKey] = themeModeKeyText(mode); });
}

UiSettingsNotifier::UiSettingsNotifier() : StateHolder(1.0) { platform::spawnDetached(load()); }

QCoro::Task<void> UiSettingsNotifier::load() {
    if (settled_)
        co_return;
    QPointer<UiSettingsNotifier> self(this);
    if (!co_await AppSettingsFile::isReadable())
        co_return;
    const QJsonObject settings = co_await AppSettingsFile::read();
    if (!self || settled_)
        co_return;
    const QJsonValue value = settings.value(kTextScaleKey);
    // Only a JSON number counts: a stored string such as "1.3" is ignored and settles nothing.
    if (!value.isDouble())
        co_return;
    settled_ = true;
    set(value.toDouble());
}

QCoro::Task<void> UiSettingsNotifier::save(double factor) {
    set(factor);
    settled_ = true;
    co_await AppSettingsFile::update([factor](QJsonObject& settings) { settings[kTextScaleKey] = factor; });
}

}  // namespace idealoom
