#pragma once

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

#include "core/models/mind_map_node.h"
#include "platform/ui/overlay_host.h"
#include "support/program_theme.h"
#include "support/screenshot.h"

namespace idealoom::testing {

// A node with nothing but its text, for panels to be opened on.
inline const MindMapNode& plainNode() {
    static const MindMapNode node = MindMapNode::fromJsonText(QStringLiteral(
        R"({"id":"n1","mapId":"m1","sheetId":"s1","text":"Idea","createdAt":"2024-01-01T00:00:00.000",)"
        R"("modifiedAt":"2024-01-01T00:00:00.000"})"));
    return node;
}

// A shown plain window with its overlay host, where panels open as a user would see them;
// overlay animations are off so that they appear and go at once. withTheme() applies the
// program's light or dark theme and the fixture gives the application back as it found it.
class PanelWindowFixture : public ::testing::Test {
protected:

    void SetUp() override { openWindow(QSize(800, 600)); }

    void TearDown() override {
        window.reset();
        settle();
        theme.restore();
        platform::OverlayHost::setAnimationsEnabled(true);
    }

    void openWindow(QSize size) {
        platform::OverlayHost::setAnimationsEnabled(false);
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("main_window"));
        window->resize(size);
        host = platform::OverlayHost::install(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
        settle();
    }

    void withTheme(bool dark) {
        theme.setMode(dark);
        settle();
    }

    template <typename T = QWidget>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }

    // A click through the window's hit testing, where a user's click would land.
    void clickOn(const QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          widget->mapTo(window.get(), widget->rect().center()));
        settle();
    }
    void click(const QString& name) { clickOn(find(name)); }

    void shoot(const QString& name) { saveScreenshot(window.get(), name); }

    // Shoots the window after checking what the shot is for: `shown` on screen, whole inside
    // the window, in the look (dark or light) of the theme asked for.
    void shootShowing(const QString& name, QWidget* shown, bool dark) {
        ASSERT_NE(shown, nullptr) << name.toStdString();
        EXPECT_TRUE(shown->isVisible()) << name.toStdString();
        const QRect onWindow(shown->mapTo(window.get(), QPoint(0, 0)), shown->size());
        EXPECT_FALSE(onWindow.isEmpty()) << name.toStdString();
        EXPECT_TRUE(window->rect().contains(onWindow))
            << name.toStdString() << ": " << onWindow.x() << "," << onWindow.y() << " " << onWindow.width()
            << "x" << onWindow.height() << " in " << window->width() << "x" << window->height();
        EXPECT_EQ(meanLightness(shown) < 0.5, dark)
            << name.toStdString() << ": lightness " << meanLightness(shown);
        shoot(name);
    }

    static void settle() {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    std::unique_ptr<QWidget> window;
    platform::OverlayHost* host = nullptr;
    testing::ProgramTheme theme;
};

}  // namespace idealoom::testing
