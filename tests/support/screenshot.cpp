/*
 * Grabs widgets into PNG files below the build's test output folder and measures how light they
 * paint. saveScreenshot gets its folder from testOutputDir, which creates it first; a failed shot
 * is recorded as a test failure, and the path is returned all the same.
 */
#include "support/screenshot.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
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
    // A null widget becomes a null pixmap, so it ends in the same failure as an empty grab.
    const QPixmap shot = widget ? widget->grab() : QPixmap();
    if (shot.isNull())
        ADD_FAILURE() << "nothing to take a screenshot of for " << name.toStdString();
    else if (!shot.save(path))
        ADD_FAILURE() << "screenshot not written: " << path.toStdString();
    return path;
}

double meanLightness(QWidget* widget) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return 0;
    // Every fourth pixel each way is plenty to tell the look apart.
    double sum = 0;
    // A 10 by 10 image is sampled at 0, 4 and 8 each way, so the sum is divided by 9.
    int count = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            sum += QColor(image.pixel(x, y)).lightnessF();
            ++count;
        }
    }
    return count ? sum / count : 0;
}

}  // namespace idealoom::testing
