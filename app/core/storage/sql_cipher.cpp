#include "core/storage/sql_cipher.h"

#include <openssl/crypto.h>
// sqlite3_key is declared only for builds with a codec, which SQLCipher is.
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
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

// Outside the state scope: SQLite takes its configuration once per process.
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

// What SQLCipher (3.4) itself keeps of the key: while a connection is open, its codec context
// holds the key material (the raw key, the page key and the HMAC key derived from it) in memory from its own
// allocator, which mlock()s it where the limit allows and zeroes it when the connection closes;
// OpenSSL's cipher contexts hold the expanded AES key only while a page is being encrypted. None
// of that is ours to mark MADV_DONTDUMP, so the process is kept non-dumpable while a key is held
// (ActiveMasterKey). The key goes in through sqlite3_key, the C form of "PRAGMA key = ...": the
// statement form would leave the key text in SQLite's parser and statement copies, which are
// freed without being wiped. The decrypted page cache holds data, never keys.
void applyRawKey(SqlConnection& connection, const MasterKey& key) {
    QString hex = key.hex();
    std::string literal;
    literal.reserve(3 + static_cast<std::size_t>(hex.size()));
    literal += "x'";
    for (const QChar digit : std::as_const(hex)) literal += static_cast<char>(digit.unicode());
    literal += '\'';
    OPENSSL_cleanse(hex.data(), static_cast<std::size_t>(hex.size()) * sizeof(QChar));

    connection.clearStatementCache();
    connection.markKeyed();
    const int result = sqlite3_key(connection.handle(), literal.data(), static_cast<int>(literal.size()));
    OPENSSL_cleanse(literal.data(), literal.size());
    if (result == SQLITE_OK)
        return;
    throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(connection.handle())), result);
}

namespace sql_cipher_internal {
int loaderConfigurationsForTests() {
    return loaderConfigurations;
}
}  // namespace sql_cipher_internal

}  // namespace idealoom
