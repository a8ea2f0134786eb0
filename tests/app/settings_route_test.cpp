/*
 * Opens the settings page through the program's own route table and checks that the flag for
 * diagnostics on opening reaches the screen.
 */
#include <gtest/gtest.h>

#include <QStackedWidget>

#include "app_routes.h"
#include "features/settings/settings_screen.h"
#include "platform/state/state_scope.h"
#include "platform/ui/navigator.h"
#include "routes/routes.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

// The program's routes open the settings page, with or without the connection test on opening.
TEST(SettingsRoute, TheProgramsRoutesOpenTheSettingsPage) {
    // The route table is shared by the whole process, so a copy is kept here and put back at the
    // end.
    const Routes saved = routes();
    installAppRoutes();
    {
        QStackedWidget stack;
        platform::Navigator navigator(&stack);
        navigator.push(new QWidget);
        for (const bool diagnostics : {false, true}) {
            ASSERT_TRUE(openSettingsScreen(navigator, diagnostics));
            auto* screen = qobject_cast<SettingsScreen*>(navigator.current());
            ASSERT_NE(screen, nullptr);
            EXPECT_EQ(screen->runDiagnosticsOnOpen(), diagnostics);
            // Leaves only the plain widget on the navigator, so the second pass starts like the
            // first.
            navigator.pop();
        }
        testing::drainEvents();
    }
    routes() = saved;
    platform::StateScope::global().reset();
}

}  // namespace
}  // namespace idealoom
