#include "app.h"

#include <QApplication>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app_routes.h"
#include "core/storage/settings_file_notice.h"
#include "features/ai_chat/ai_chat.h"
#include "features/security/security.h"
#include "features/settings/settings.h"
#include "app_routes.h"
#include "unlocked_app.h"
#include "platform/theme/theme_controller.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {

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
        theme_->apply(*app);
    // The display settings drive the look from the first frame; their loads settle once unlocked.
    auto& mode = themeModeProvider();
    auto& scale = uiTextScaleProvider();
    theme_->setMode(mode.value());
    theme_->setTextScale(scale.value());
    // The stored mode, loaded once the session is unlocked, lands at once; a choice made now blends.
    themeWatch_ = mode.watch(this, [this, &mode](ThemeMode next) {
        theme_->setMode(
            next, mode.isChosen() ? platform::ThemeTransition::blend : platform::ThemeTransition::atOnce);
    });
    scaleWatch_ = scale.watch(this, [this](double next) { theme_->setTextScale(next); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);

    installAppRoutes();
    // Nothing of the user's data is reachable before the session is unlocked.
    auto* home = new EncryptionGate(encryptionSessionProvider(),
                                    [](QWidget* pageParent) -> QWidget* { return new UnlockedApp(pageParent); }, pages_);
    navigator_->push(home);

    // The settings store's word for the user: an unreadable settings file was set aside.
    settingsNoticeWatch_ = settingsFileNoticeProvider().watch(this, [this](const std::optional<QString>& notice) {
        if (!notice)
            return;
        const QString text = *notice;
        settingsFileNoticeProvider().set(std::nullopt);
        platform::showNotice(overlays_, text, platform::NoticeOptions::untilDismissed());
    });

    // Above every page, the start-up screens included.
    new ModelActivityOverlay(overlays_, modelActivityProvider(), appShutdownProvider(), this);
}

}  // namespace idealoom
