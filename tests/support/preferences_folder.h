#pragma once

#include <QString>

namespace testing {

// The folder holding this test process's own preferences (QSettings user scope), set up by the test main.
QString processPreferencesFolder();

}  // namespace testing
