#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace idealoom::testing {

// The shared test data (real maps from other programs) lives beside the checkout, in
// ../shared/testdata. CI always has it; a developer's clone may not, and then every test that
// reads it skips with the same message naming the folder. IDEALOOM_SHARED_TEST_DATA in the
// environment names another folder, so that the skipping itself can be tried.
inline QString sharedTestDataDir() {
    const QByteArray chosen = qgetenv("IDEALOOM_SHARED_TEST_DATA");
    return QDir::cleanPath(chosen.isEmpty() ? QStringLiteral(IDEALOOM_SHARED_DIR "/testdata") : QString::fromLocal8Bit(chosen));
}

// A file below the shared folder, as "imports/mm/fp_userguide.mm".
inline QString sharedTestFile(const QString& relative) { return sharedTestDataDir() + QLatin1Char('/') + relative; }

// Why the shared files cannot be read, or none when the folder is there.
inline std::optional<std::string> missingSharedTestData() {
    if (QFileInfo(sharedTestDataDir()).isDir())
        return std::nullopt;
    return "the shared test data folder " + sharedTestDataDir().toStdString() +
           " is missing (it sits beside the checkout in CI); the tests that read it are skipped";
}

}  // namespace idealoom::testing

// The one rule for a test that reads the shared files: skip, with the message, when the folder is
// missing. Use it first in the test body or in SetUp.
#define IDEALOOM_SKIP_WITHOUT_SHARED_TEST_DATA()                                        \
    do {                                                                                \
        if (const auto idealoomMissing = ::idealoom::testing::missingSharedTestData()) \
            GTEST_SKIP() << *idealoomMissing;                                           \
    } while (false)
