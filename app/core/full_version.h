#pragma once

#include <QString>

namespace idealoom {

// The platform's package information: the version text and build number set by the build.
struct PackageInfo {
    QString version;
    QString buildNumber;

    // Version up to its first "-", then "+build" when there is one, then " (test)" for a
    // "-test." version: 1.4.0-test.2 with build 57 gives "1.4.0+57 (test)".
    QString fullVersion() const;
};

PackageInfo currentPackageInfo();

}  // namespace idealoom
