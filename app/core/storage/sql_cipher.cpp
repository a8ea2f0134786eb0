#include "core/storage/sql_cipher.h"

#include <openssl/crypto.h>
#include <sqlcipher/sqlite3.h>

#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <typeinfo>

#include "core/crypto/master_key.h"
#include "core/logging/logger.h"
#include "core/storage/database_error.h"
#include "core/storage/sql_cipher_unavailable_exception.h"
#include "core/storage/sql_connection.h"

namespace idealoom {
namespace {

int loaderConfigurations = 0;

QString typeNameOf(const std::exception& error) {
    int status = 0;
    char* readable = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && readable ? readable : typeid(error).name());
    std::free(readable);
    return name;
}

}  // namespace

void configureSqlCipherNow() {
    // Only the interface thread calls this, so a plain flag is enough.
    if (loaderConfigurations > 0)
        return;
    ++loaderConfigurations;
    // Every connection lives on the interface thread, so SQLite's memory statistics (one global
    // mutex per allocation) buy nothing. This must come before the library initialises.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
}

QCoro::Task<void> configureSqlCipher() {
    configureSqlCipherNow();
    co_return;
}

QCoro::Task<bool> isSqlCipherAvailable() {
    configureSqlCipherNow();
    std::unique_ptr<SqlConnection> memory;
    try {
        memory = SqlConnection::openInMemory();
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[db] sqlite3 could not be loaded at all: ") +
                typeNameOf(error));
        co_return false;
    }
    try {
        assertSqlCipherActive(*memory);
    } catch (const SqlCipherUnavailableException&) {
        co_return false;
    }
    co_return true;
}

void requireCipherVersion(const CipherVersionAnswer& answer) {
    if (answer.refusal)
        logWarn(QStringLiteral("[db] PRAGMA cipher_version was refused: ") + *answer.refusal);
    const bool missing = answer.refusal || !answer.hasRow || !answer.firstValue;
    if (missing || answer.firstValue->trimmed().isEmpty())
        throw SqlCipherUnavailableException();
}

void assertSqlCipherActive(SqlConnection& connection) {
    CipherVersionAnswer answer;
    try {
        const std::vector<SqlRow> rows = connection.select(QStringLiteral("PRAGMA cipher_version"));
        if (!rows.empty()) {
            answer.hasRow = true;
            if (rows.front().size() > 0 && !rows.front().at(0).isNull())
                answer.firstValue = rows.front().at(0).toText();
        }
    } catch (const DatabaseError& error) {
        answer.refusal = error.message();
    }
    requireCipherVersion(answer);
}

void applyRawKey(SqlConnection& connection, const MasterKey& key) {
    QString hex = key.hex();
    std::string statement;
    statement.reserve(32 + static_cast<std::size_t>(hex.size()));
    statement += "PRAGMA key = \"x'";
    for (const QChar digit : std::as_const(hex)) statement += static_cast<char>(digit.unicode());
    statement += "'\"";
    OPENSSL_cleanse(hex.data(), static_cast<std::size_t>(hex.size()) * sizeof(QChar));

    char* error = nullptr;
    const int result = sqlite3_exec(connection.handle(), statement.c_str(), nullptr, nullptr, &error);
    OPENSSL_cleanse(statement.data(), statement.size());
    if (result == SQLITE_OK)
        return;
    const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(result));
    sqlite3_free(error);
    throw DatabaseError(message, result);
}

namespace sql_cipher_internal {
int loaderConfigurationsForTests() {
    return loaderConfigurations;
}
}  // namespace sql_cipher_internal

}  // namespace idealoom
