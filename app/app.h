#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "platform/state/subscription.h"

class QStackedWidget;

namespace idealoom {

namespace platform {
class Navigator;
class OverlayHost;
class ThemeController;
}  // namespace platform

// The root view: themes every screen, scales its text and shows the home page.
class App : public QWidget {
    Q_OBJECT
public:
    // Without a theme controller the root view makes its own (desktop preference from the portal).
    // The parent is the window it will fill: the overlays (dialogs, notices) live on that window.
    explicit App(platform::ThemeController* theme = nullptr, QWidget* parent = nullptr);

    QStackedWidget* pages() const { return pages_; }
    platform::ThemeController* theme() const { return theme_; }
    platform::Navigator* navigator() const { return navigator_; }
    platform::OverlayHost* overlays() const { return overlays_; }

private:
    void forgetSessionOnceItsScreensAreGone();

    platform::ThemeController* theme_;
    QStackedWidget* pages_;
    platform::Navigator* navigator_;
    platform::OverlayHost* overlays_;
    platform::Subscription themeWatch_;
    platform::Subscription scaleWatch_;
    platform::Subscription settingsNoticeWatch_;
    platform::Subscription writeFailureWatch_;
    platform::Subscription sessionWatch_;
    QWidget* home_ = nullptr;
    QList<QPointer<QWidget>> shells_;
    bool unlocked_ = false;
};

}  // namespace idealoom
