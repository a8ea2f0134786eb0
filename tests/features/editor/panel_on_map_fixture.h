/*
 * Gives editor tests a shown 800 by 700 window with an overlay host on it, above the database the
 * base fixture sets up. SetUp turns animations off before the host is installed; tests then open a
 * panel through host and press its widgets by object name.
 */
#pragma once

#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <memory>

#include "document/commands/command_stack.h"
#include "document/commands/editor_database_fixture.h"
#include "platform/ui/overlay_host.h"
#include "support/async_helpers.h"

namespace idealoom::testing {

// A panel opened over a window on a node of a real map, with its own history; clicks go through
// the window's hit testing.
class PanelOnMapTest : public EditorDatabaseTest {
protected:
    void SetUp() override {
        EditorDatabaseTest::SetUp();
        platform::OverlayHost::setAnimationsEnabled(false);
        window = std::make_unique<QWidget>();
        window->resize(800, 700);
        host = platform::OverlayHost::install(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // The window goes first and its pending events are drained before the base fixture tears
        // down under them.
        window.reset();
        drainEvents();
        EditorDatabaseTest::TearDown();
    }
    void click(const QString& name) {
        QWidget* widget = window->findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        // The event goes to the window at the widget's centre, so a widget covered there does not
        // get it.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          widget->mapTo(window.get(), widget->rect().center()));
        drainEvents();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QWidget> window;
    platform::OverlayHost* host = nullptr;
    CommandStack history;
};

}  // namespace idealoom::testing
