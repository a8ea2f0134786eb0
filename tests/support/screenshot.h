#pragma once

#include <QString>

class QWidget;

namespace idealoom::testing {

// Writes widget->grab() to <build>/test-output/screenshots/<name>.png and returns the path,
// so every screen a test builds can be looked at.
QString saveScreenshot(QWidget* widget, const QString& name);

// The folder for files a test writes (created on demand), below the build folder.
QString testOutputDir(const QString& sub = {});

}  // namespace idealoom::testing
