#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

namespace idealoom {

class MasterKey;
class SqlConnection;

// Prepares the SQLite loader once per process; every later call does nothing. On Linux app.so
// links Debian's libsqlcipher itself, so there is no library to point the loader at.
void configureSqlCipherNow();
QCoro::Task<void> configureSqlCipher();

// Whether the loaded library can encrypt: an in-memory database must answer PRAGMA cipher_version.
QCoro::Task<bool> isSqlCipherAvailable();

// What PRAGMA cipher_version answered: a refusal's text, or the first value of the first row.
struct CipherVersionAnswer {
    std::optional<QString> refusal{};
    bool hasRow = false;
    std::optional<QString> firstValue{};
};

// Returns when the answer names a version; throws SqlCipherUnavailableException otherwise (a
// plain SQLite ignores the key and gives no row). A refusal is logged as a warning.
void requireCipherVersion(const CipherVersionAnswer& answer);
void assertSqlCipherActive(SqlConnection& connection);

// Runs SQLCipher's raw-key statement with the key's 64 hex digits; the key text and the statement
// are overwritten as soon as SQLite has them. Throws StateError for a destroyed key.
void applyRawKey(SqlConnection& connection, const MasterKey& key);

namespace sql_cipher_internal {
// How many times the loader was configured in this process (at most once).
int loaderConfigurationsForTests();
}  // namespace sql_cipher_internal

}  // namespace idealoom
