#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "preferences_folder.h"

namespace {
QString preferencesFolder;
}

QString testing::processPreferencesFolder() { return preferencesFolder; }

// Every test process gets the offscreen platform, an isolated application-support folder and one
// bundled font, so text metrics and screenshots are the same on every machine. Preferences live in a
// folder of the process's own: ctest runs test processes side by side, and a shared preferences file
// lets one test's keys show up in another.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("IdealoomTests");
    // The application name names the data folder too (test mode puts it under ~/.qttest): one per
    // process, so side-by-side test processes never write one settings file or database.
    QApplication::setApplicationName(QStringLiteral("idealoom-tests-%1").arg(QCoreApplication::applicationPid()));
    QTemporaryDir preferences;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, preferences.path());
    preferencesFolder = preferences.path();
    const QString fonts = QStringLiteral(IDEALOOM_TEST_DATA_DIR "/fonts/");
    for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                             "DejaVuSans-BoldOblique.ttf", "DejaVuSansMono.ttf", "MaterialIcons-Regular.ttf"})
        QFontDatabase::addApplicationFont(fonts + QLatin1String(file));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    QApplication::setFont(font);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    return result;
}
