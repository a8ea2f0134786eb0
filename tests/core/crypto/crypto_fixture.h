#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QMap>
#include <QString>

#include "support/async_helpers.h"
#include <QTemporaryDir>
#include <exception>
#include <memory>
#include <optional>

#include "platform/plugins/plugin_registry.h"

namespace idealoom::testing {

// An in-memory credential store whose operations can be made to fail, answering synchronously as
// some platform stores do.
class FakeSecureStorage : public platform::SecureStorage {
public:
    QMap<QString, QString> entries;
    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;
    int removeCalls = 0;

    void read(const QString& key, std::function<void(bool, std::optional<QString>)> done) override;
    void write(const QString& key, const QString& value, std::function<void(bool)> done) override;
    void remove(const QString& key, std::function<void(bool)> done) override;
};

// A data folder in a temporary directory, a fake credential store in the plug-in registry, a log
// file to inspect, cheap Argon2id parameters for new headers and an empty active-key slot; all
// restored afterwards.
class CryptoFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString dataPath(const QString& fileName) const;
    QByteArray fileBytes(const QString& fileName) const;
    void writeFileBytes(const QString& fileName, const QByteArray& bytes) const;
    // Everything logged since the test began (lines at info level and above).
    QString logText() const;

    FakeSecureStorage* storage = nullptr;
    static inline const QString kRememberedEntry = QStringLiteral("qjlskfur_agzias_mtn_q4");

private:
    QTemporaryDir dataDir_;
    QTemporaryDir logDir_;
    std::unique_ptr<platform::PluginRegistry> registry_;
    platform::PluginRegistry* previousRegistry_ = nullptr;
};

}  // namespace idealoom::testing
