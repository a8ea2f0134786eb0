/*
 * Joins the build's version and build number into one text: "2.0.0-beta" with a blank build number
 * gives "2.0.0", as the suffix is cut and no "+" is added.
 */
#include "core/full_version.h"

#include "build_info.h"

namespace idealoom {

QString PackageInfo::fullVersion() const {
    const qsizetype dash = version.indexOf(QLatin1Char('-'));
    QString text = dash < 0 ? version : version.left(dash);
    const QString build = buildNumber.trimmed();
    if (!build.isEmpty())
        text += QLatin1Char('+') + build;
    // Tests the whole version, since `text` has already lost the suffix.
    if (version.contains(QStringLiteral("-test.")))
        text += QStringLiteral(" (test)");
    return text;
}

PackageInfo currentPackageInfo() {
    return {QStringLiteral(IDEALOOM_VERSION), QStringLiteral(IDEALOOM_BUILD_NUMBER)};
}

}  // namespace idealoom
