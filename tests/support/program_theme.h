#pragma once

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QStyleFactory>
#include <memory>
#include <optional>

#include "platform/theme/desktop_appearance.h"
#include "platform/theme/theme_controller.h"

namespace idealoom::testing {

// The program's own light or dark theme on the whole application, for screenshots. The first
// setMode keeps the application's look; destruction (or restore) gives it back, so later tests
// start from the plain test style.
class ProgramTheme {
public:
    ProgramTheme() = default;
    ProgramTheme(const ProgramTheme&) = delete;
    ProgramTheme& operator=(const ProgramTheme&) = delete;
    ~ProgramTheme() { restore(); }

    void setMode(bool dark) {
        if (!controller_) {
            savedSheet_ = qApp->styleSheet();
            savedPalette_ = QApplication::palette();
            savedFont_ = QApplication::font();
            savedStyle_ = QApplication::style()->name();
            platform::ThemeController::setAnimationsEnabled(false);
            controller_ = std::make_unique<platform::ThemeController>(std::make_unique<QuietDesktop>());
            controller_->apply(*qApp);
        }
        controller_->setMode(dark ? platform::ThemeMode::dark : platform::ThemeMode::light);
    }

    void restore() {
        if (!controller_)
            return;
        controller_.reset();
        qApp->setStyleSheet(savedSheet_);
        QApplication::setPalette(savedPalette_);
        QApplication::setFont(savedFont_);
        QApplication::setStyle(QStyleFactory::create(savedStyle_));
    }

    bool active() const { return controller_ != nullptr; }
    platform::ThemeController* controller() const { return controller_.get(); }

private:
    // No desktop preference, so the chosen mode alone decides.
    class QuietDesktop : public platform::DesktopAppearance {
    public:
        std::optional<platform::Brightness> preferredBrightness() const override { return std::nullopt; }
    };

    std::unique_ptr<platform::ThemeController> controller_;
    QString savedSheet_;
    QPalette savedPalette_;
    QFont savedFont_;
    QString savedStyle_;
};

}  // namespace idealoom::testing
