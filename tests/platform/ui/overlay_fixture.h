#pragma once

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <exception>
#include <memory>
#include <qcoro/qcorotask.h>

#include "platform/ui/overlay_host.h"

namespace idealoom::platform::testing {

// A shown 800 × 600 window with a page (a large button `page_button` and a line edit
// `page_edit`) and its overlay host; animations are off so overlays appear at once.
class OverlayFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A click through the window's hit testing, as a user's click would land.
    void clickAt(QPoint windowPos);
    void clickOn(const QWidget* widget);
    QPoint centreOf(const QWidget* widget) const;
    // Runs queued calls and deferred deletions.
    static void settle();

    template <typename T = QWidget>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }

    // The failure a task ends with, or nullptr; QCoro::waitFor itself never returns on a throw.
    template <typename T>
    static std::exception_ptr failureOf(QCoro::Task<T> task) {
        std::exception_ptr failure;
        auto watch = [](QCoro::Task<T> t, std::exception_ptr* out) -> QCoro::Task<bool> {
            try {
                co_await std::move(t);
            } catch (...) {
                *out = std::current_exception();
            }
            co_return true;
        };
        QCoro::waitFor(watch(std::move(task), &failure));
        return failure;
    }

    std::unique_ptr<QWidget> window;
    QWidget* page = nullptr;
    QPushButton* pageButton = nullptr;
    OverlayHost* host = nullptr;
    int pageClicks = 0;
};

}  // namespace idealoom::platform::testing
