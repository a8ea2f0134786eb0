#pragma once

#include <QWidget>

class QStackedWidget;

namespace idealoom {

namespace platform {
class ThemeController;
}

// The root view: themes every screen, scales its text and shows the home page.
class App : public QWidget {
    Q_OBJECT
public:
    // Without a theme controller the root view makes its own (desktop preference from the portal).
    explicit App(platform::ThemeController* theme = nullptr, QWidget* parent = nullptr);

    QStackedWidget* pages() const { return pages_; }
    platform::ThemeController* theme() const { return theme_; }

private:
    platform::ThemeController* theme_;
    QStackedWidget* pages_;
};

}  // namespace idealoom
