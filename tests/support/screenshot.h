#pragma once

#include <QString>

class QWidget;

namespace idealoom::testing {

// Writes widget->grab() to <build>/test-output/screenshots/<name>.png and returns the path,
// so every screen a test builds can be looked at. A shot that cannot be taken or written fails
// the calling test.
QString saveScreenshot(QWidget* widget, const QString& name);

// The mean lightness (0 black … 1 white) of what `widget` paints: tells a dark look from a light one.
double meanLightness(QWidget* widget);

// The folder for files a test writes (created on demand), below the build folder.
QString testOutputDir(const QString& sub = {});

}  // namespace idealoom::testing
