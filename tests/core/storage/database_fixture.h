#pragma once

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <memory>
#include <stdexcept>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/storage/app_database.h"
#include "core/storage/node_store.h"
#include "core/storage/sql_cipher.h"
#include "core/storage/sql_connection.h"
#include "support/async_helpers.h"

// A real encrypted database in a temporary folder, keyed from the active-key slot as the program
// keys it. Tests read what was stored through a second raw connection with the same key.
namespace idealoom::testing {

inline std::shared_ptr<MasterKey> keyOf(unsigned char first) {
    std::array<unsigned char, MasterKey::kLength> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(first + i * 7);
    return MasterKey::fromBytes(bytes);
}

// The value of a task that must succeed; a failure fails the test with its text.
template <typename T>
T valueOf(QCoro::Task<T> task) {
    Outcome<T> outcome = waitForOutcome(std::move(task));
    if (outcome.error)
        throw std::runtime_error("task failed: " + outcome.error->toStdString());
    return std::move(*outcome.value);
}

inline void complete(QCoro::Task<void> task) {
    auto wrapped = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await inner;
        co_return true;
    };
    valueOf(wrapped(std::move(task)));
}

// The text of what the task threw; empty when it succeeded.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
    return waitForOutcome(std::move(task)).error.value_or(QString());
}

inline QString failureOf(QCoro::Task<void> task) {
    auto wrapped = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await inner;
        co_return true;
    };
    return waitForOutcome(wrapped(std::move(task))).error.value_or(QString());
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ActiveMasterKey::set(keyOf(1));
        db = makeDatabase();
    }

    void TearDown() override {
        db.reset();
        ActiveMasterKey::clear();
    }

    std::unique_ptr<AppDatabase> makeDatabase(AppDatabase::Options options = {}) {
        if (!options.dataDirectory)
            options.dataDirectory = [path = folder.path()] { return path; };
        return std::make_unique<AppDatabase>(std::move(options));
    }

    QString filePath() const { return folder.filePath(QStringLiteral("idealoom.db")); }

    // A second connection to the same file, keyed with `key` (the session's key by default).
    std::unique_ptr<SqlConnection> openRaw(std::shared_ptr<MasterKey> key = nullptr) const {
        auto connection = SqlConnection::open(filePath());
        applyRawKey(*connection, key ? *key : *ActiveMasterKey::current());
        return connection;
    }

    // The first value of the first row of a query on a second connection.
    SqlValue scalar(const QString& sql, const std::vector<SqlValue>& parameters = {}) const {
        const auto rows = openRaw()->select(sql, parameters);
        return rows.empty() ? SqlValue() : rows.front().at(0);
    }

    qint64 count(const QString& table, const QString& where = {},
                 const std::vector<SqlValue>& parameters = {}) const {
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table) +
                            (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where);
        return scalar(sql, parameters).toInteger();
    }

    // The stored row of a node of map m1.
    DbNode nodeRow(const QString& id) {
        for (const DbNode& node : valueOf(db->nodes().ofMap(QStringLiteral("m1")))) {
            if (node.id == id)
                return node;
        }
        throw std::runtime_error("no node row " + id.toStdString());
    }

    QByteArray fileHead(qsizetype bytes) const {
        QFile file(filePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.read(bytes);
    }

    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> db;
};

}  // namespace idealoom::testing
