#include "app.h"

#include <QApplication>
#include <QLocale>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <optional>

#include "ai/session/model_activity.h"
#include "ai/ui/model_activity_overlay.h"
#include "app_routes.h"
#include "core/storage/settings_file_notice.h"
#include "core/storage/write_failure.h"
#include "features/security/security.h"
#include "features/settings/settings.h"
#include "platform/state/state_scope.h"
#include "platform/theme/theme_controller.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "session_memory.h"
#include "unlocked_app.h"

namespace idealoom {
namespace {

// The theme mode lives in the encrypted settings, which cannot be read before the unlock; the
// start-up screens would be drawn in the desktop's look and the library then turn dark. The mode
// is no secret, so a copy of it is kept in the clear beside the data folder's place in the
// per-user preferences store, read before the first frame and written whenever the stored mode
// is known (loaded after an unlock, or chosen). The encrypted value stays the one that counts.
const QString themeModeHintKey = QStringLiteral("theme_mode");

std::optional<ThemeMode> themeModeHint() {
    const QString text = QSettings().value(themeModeHintKey).toString();
    if (text == QLatin1String("light"))
        return ThemeMode::light;
    if (text == QLatin1String("dark"))
        return ThemeMode::dark;
    if (text == QLatin1String("system"))
        return ThemeMode::system;
    return std::nullopt;
}

void keepThemeModeHint(ThemeMode mode) {
    QSettings preferences;
    if (preferences.value(themeModeHintKey).toString() != themeModeKeyText(mode))
        preferences.setValue(themeModeHintKey, themeModeKeyText(mode));
}

}  // namespace

App::App(platform::ThemeController* theme, QWidget* parent)
    : QWidget(parent), theme_(theme ? theme : new platform::ThemeController(nullptr, this)),
      pages_(new QStackedWidget(this)),
      navigator_(new platform::Navigator(pages_)),
      overlays_(platform::OverlayHost::install(this)) {
    setObjectName(QStringLiteral("app_root"));
    // The one supported locale: dates and numbers read alike on every machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        theme_->apply(*app, window());
    // The display settings drive the look from the first frame; their loads settle once unlocked.
    auto& mode = themeModeProvider();
    auto& scale = uiTextScaleProvider();
    if (mode.isSettled())
        keepThemeModeHint(mode.value());
    else if (const std::optional<ThemeMode> hint = themeModeHint())
        mode.set(*hint);
    theme_->setMode(mode.value(), platform::ThemeTransition::atOnce);
    theme_->setTextScale(scale.value());
    // The stored mode, loaded once the session is unlocked, lands at once; a choice made now blends.
    themeWatch_ = mode.watch(this, [this, &mode](ThemeMode next) {
        theme_->setMode(
            next, mode.isChosen() ? platform::ThemeTransition::blend : platform::ThemeTransition::atOnce);
        if (mode.isSettled())
            keepThemeModeHint(next);
    });
    scaleWatch_ = scale.watch(this, [this](double next) { theme_->setTextScale(next); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);

    installAppRoutes();
    // Nothing of the user's data is reachable before the session is unlocked.
    EncryptionSession& session = encryptionSessionProvider();
    home_ = new EncryptionGate(
        session,
        [this](QWidget* pageParent) -> QWidget* {
            auto* shell = new UnlockedApp(pageParent);
            shells_.append(shell);
            return shell;
        },
        pages_);
    navigator_->push(home_);
    // What the session decrypted goes with it, once no screen of it is left to point into it.
    sessionWatch_ = session.watch(this, [this](const EncryptionSessionState& state) {
        const bool unlocked = state.phase == EncryptionPhase::unlocked;
        if (unlocked_ && !unlocked)
            forgetSessionOnceItsScreensAreGone();
        unlocked_ = unlocked;
    });

    // The settings store's word for the user: an unreadable settings file was set aside.
    settingsNoticeWatch_ = settingsFileNoticeProvider().watch(this, [this](const std::optional<QString>& notice) {
        if (!notice)
            return;
        const QString text = *notice;
        settingsFileNoticeProvider().set(std::nullopt);
        platform::showNotice(overlays_, text, platform::NoticeOptions::untilDismissed());
    });

    // A write that failed with no screen left to say so.
    writeFailureWatch_ =
        writeFailureNoticeProvider().watch(this, [this](const std::optional<QString>& notice) {
            if (!notice)
                return;
            const QString text = *notice;
            writeFailureNoticeProvider().set(std::nullopt);
            platform::NoticeOptions options = platform::NoticeOptions::untilDismissed();
            options.closable = true;
            platform::showNotice(overlays_, text, std::move(options));
        });

    // Above every page, the start-up screens included.
    new ModelActivityOverlay(overlays_, modelActivityProvider(), appShutdownProvider(), this);
}

// Replaced screens are deleted on later turns of the event loop; until then they may still hold
// the session's holders.
void App::forgetSessionOnceItsScreensAreGone() {
    QTimer::singleShot(std::chrono::milliseconds(20), this, [this] {
        // Unlocked again meanwhile: the holders belong to the new session.
        if (unlocked_)
            return;
        shells_.removeAll(nullptr);
        bool screensLeft = !shells_.isEmpty();
        for (QObject* child : pages_->children()) {
            if (child != home_ && child->isWidgetType())
                screensLeft = true;
        }
        if (screensLeft)
            return forgetSessionOnceItsScreensAreGone();
        forgetUnlockedSession(platform::StateScope::global());
    });
}

}  // namespace idealoom
