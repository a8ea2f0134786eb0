#pragma once

#include <qcoro/qcorotask.h>

#include "platform/state/provider.h"
#include "platform/state/state_holder.h"
#include "platform/theme/theme_controller.h"

namespace idealoom {

using platform::ThemeMode;

// The theme choice, stored as `theme_mode`. Starts at system; the first stored value that
// `load` finds (or the user's `save`) settles it, and later loads change nothing.
class ThemeModeNotifier : public platform::StateHolder<ThemeMode> {
public:
    ThemeModeNotifier();
    QCoro::Task<void> load();
    // Applies at once, then writes the key.
    QCoro::Task<void> save(ThemeMode mode);
    bool isSettled() const { return settled_; }
    // The mode is one the user chose in this run, not the stored one: the look may blend to it.
    bool isChosen() const { return chosen_; }

private:
    bool settled_ = false;
    bool chosen_ = false;
};

// The interface text-size factor, stored as `ui_text_scale`; any stored number is applied as is.
class UiSettingsNotifier : public platform::StateHolder<double> {
public:
    UiSettingsNotifier();
    QCoro::Task<void> load();
    QCoro::Task<void> save(double factor);
    bool isSettled() const { return settled_; }

private:
    bool settled_ = false;
};

QString themeModeKeyText(ThemeMode mode);

inline const platform::Provider<ThemeModeNotifier> themeModeProvider{[] { return std::make_unique<ThemeModeNotifier>(); }};
inline const platform::Provider<UiSettingsNotifier> uiTextScaleProvider{
    [] { return std::make_unique<UiSettingsNotifier>(); }};

// Views of the raw exchange with the model are never offered.
inline constexpr bool rawLlmVisibleProvider = false;

}  // namespace idealoom
