#pragma once

#include <QApplication>
#include <QSize>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include <gtest/gtest.h>

#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"

namespace idealoom::testing {

// The window a screen test pushes its screen into, laid out as the program's root view lays it
// out: a navigator over a stack whose first page is a blank home screen, and the overlay host.
// Element keys: main_window, home_screen.
class ScreenWindow {
protected:
    // Builds the window and shows it; a window that is not exposed fails the test.
    void showWindow(QSize size) {
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("main_window"));
        window->resize(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(window.get());
        layout->addWidget(stack);
        auto* home = new QWidget;
        home->setObjectName(QStringLiteral("home_screen"));
        stack->addWidget(home);
        navigator = new platform::Navigator(stack);
        host = platform::OverlayHost::install(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
    }

    template <typename T = QWidget>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }

    std::unique_ptr<QWidget> window;
    platform::Navigator* navigator = nullptr;
    platform::OverlayHost* host = nullptr;
};

}  // namespace idealoom::testing
