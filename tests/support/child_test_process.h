#pragma once

#include <QProcessEnvironment>

namespace testing {

// The environment for this test program started again as a child to run one named test: without
// ctest's shard variables, which would otherwise shard that one test away.
inline QProcessEnvironment childTestEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    return environment;
}

}  // namespace testing
