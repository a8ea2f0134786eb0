#include "support/screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace idealoom::testing {

QString testOutputDir(const QString& sub) {
    QString path = QStringLiteral(IDEALOOM_TEST_OUTPUT_DIR);
    if (!sub.isEmpty())
        path += QLatin1Char('/') + sub;
    QDir().mkpath(path);
    return path;
}

QString saveScreenshot(QWidget* widget, const QString& name) {
    const QString path = testOutputDir(QStringLiteral("screenshots")) + QLatin1Char('/') + name + ".png";
    widget->grab().save(path);
    return path;
}

}  // namespace idealoom::testing
