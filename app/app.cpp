#include "app.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "features/ai_chat/model_activity.h"
#include "features/ai_chat/model_activity_overlay.h"
#include "platform/theme/theme_controller.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {

App::App(platform::ThemeController* theme, QWidget* parent)
    : QWidget(parent), theme_(theme ? theme : new platform::ThemeController(nullptr, this)),
      pages_(new QStackedWidget(this)),
      navigator_(new platform::Navigator(pages_)),
      overlays_(platform::OverlayHost::install(this)) {
    setObjectName(QStringLiteral("app_root"));
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        theme_->apply(*app);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);

    // Replaced by the encryption gate once start-up screens exist.
    auto* home = new QLabel(QStringLiteral("Idealoom"), pages_);
    home->setObjectName(QStringLiteral("home_placeholder"));
    home->setProperty("textStyle", QStringLiteral("headline"));
    home->setAlignment(Qt::AlignCenter);
    navigator_->push(home);

    // Above every page, the start-up screens included.
    new ModelActivityOverlay(overlays_, modelActivityProvider(), appShutdownProvider(), this);
}

}  // namespace idealoom
