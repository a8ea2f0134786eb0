/*
 * Keeps the settings object on disk, picking the encrypted or the plain file by which one exists
 * when reading and by whether a key is active when writing. The public operations, apart from
 * isReadable, first wait for a turn in SettingsWriteQueue, then resolve the paths and hand over to
 * the synchronous helpers readNow and writeNow. Those helpers take no turn themselves, so update
 * can read and write within the single turn it already holds. Read failures are logged and become
 * an empty object, while writeNow lets its failures out as exceptions.
 */
#include "core/storage/app_settings_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <nlohmann/json.hpp>

#include "core/crypto/active_master_key.h"
#include "core/crypto/atomic_file_write.h"
#include "core/crypto/data_directory.h"
#include "core/crypto/secure_settings_codec.h"
#include "core/logging/logger.h"
#include "core/storage/settings_file_notice.h"
#include "core/storage/settings_write_queue.h"

namespace idealoom {
namespace {

// writeNow strips this entry from what it saves as plain text; the encrypted file keeps it.
const QString kApiKeyEntry = QStringLiteral("ai_api_key");

struct SettingsPaths {
    QString encFile;
    QString legacyFile;
};

QCoro::Task<SettingsPaths> settingsPaths() {
    const QDir folder(co_await dataDirectory());
    co_return SettingsPaths{folder.filePath(QStringLiteral("settings.enc")),
                            folder.filePath(QStringLiteral("settings.json"))};
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsFileError(("cannot read " + path + ": " + file.errorString()).toStdString());
    return file.readAll();
}

// Throws on a failure instead of returning an empty object, so callers can tell a broken file from
// one holding {}. The second check is needed because a top-level array such as [1] is valid JSON
// too.
QJsonObject parseLegacy(const QByteArray& text) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw SettingsFileError("settings.json is not valid JSON: " + parseError.errorString().toStdString());
    if (!document.isObject())
        throw SettingsFileError("settings.json does not hold a JSON object");
    return document.object();
}

// settings.json is meant to be read by people as well: two-space indentation.
QByteArray twoSpaceJson(const QJsonObject& settings) {
    // QJsonDocument's own indented output uses four spaces, so the compact text is parsed again
    // and dumped with two. ordered_json keeps the keys in the order Qt wrote them.
    const QByteArray compact = QJsonDocument(settings).toJson(QJsonDocument::Compact);
    return QByteArray::fromStdString(
        nlohmann::ordered_json::parse(compact.constBegin(), compact.constEnd()).dump(2));
}

// Existence alone decides which file is used: once settings.enc is there, a failed decryption
// gives an empty object and settings.json is not consulted.
QJsonObject readNow(const SettingsPaths& paths) {
    if (QFile::exists(paths.encFile)) {
        try {
            return SecureSettingsCodec::decrypt(readFile(paths.encFile));
        } catch (const std::exception& error) {
            logError(QStringLiteral("[settings] encrypted settings unreadable"), &error);
            return {};
        }
    }
    if (!QFile::exists(paths.legacyFile))
        return {};
    try {
        return parseLegacy(readFile(paths.legacyFile));
    } catch (const std::exception& error) {
        logError(QStringLiteral("[settings] legacy settings.json unreadable"), &error);
        return {};
    }
}

// Tells writeNow whether the settings.enc on disk has to open under the active key before it is
// replaced. After a re-keying it is expected not to, and testing it would set the file aside and
// alert the user for no reason.
enum class ExistingFile { mustOpen, mayBeForeign };

// A settings.enc that does not open under the active key (another key's, or damaged) is never
// overwritten: it goes aside under a dated name beside it, where the right key can still open it,
// and the settings start anew. Without this way out no setting could be saved again.
void moveAsideUnlessItOpens(const QString& encFile) {
    // The decrypted object is thrown away; only success counts. A file that cannot be read at all
    // ends up in the same handler as one that fails to decrypt.
    try {
        SecureSettingsCodec::decrypt(readFile(encFile));
        return;
    } catch (const std::exception& error) {
        logError(QStringLiteral("[settings] settings.enc does not open under the active key"), &error);
    }
    const QString stem = encFile + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The stamp is only exact to the second and QFile::rename refuses an existing target, so a
    // taken name gets a counter: stem, then stem-2, then stem-3.
    QString aside = stem;
    for (int n = 2; QFile::exists(aside); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    QFile file(encFile);
    // Throwing here ends writeNow before it replaces anything, so the unreadable file stays where
    // it was.
    if (!file.rename(aside))
        throw SettingsFileError(("settings.enc does not open under the active key and could not be moved aside: " +
                                 file.errorString())
                                    .toStdString());
    const QString name = QFileInfo(aside).fileName();
    logWarn(QStringLiteral("[settings] unreadable settings.enc kept as ") + name + QStringLiteral("; new settings started"));
    settingsFileNoticeProvider().set(QStringLiteral("Your settings file could not be read and was set aside as ") + name +
                                     QStringLiteral(". Settings are saved anew from now on."));
}

void writeNow(const SettingsPaths& paths, const QJsonObject& settings, ExistingFile existing) {
    if (!ActiveMasterKey::isUnlocked()) {
        QJsonObject plain = settings;
        plain.remove(kApiKeyEntry);
        writeFileAtomically(paths.legacyFile, twoSpaceJson(plain));
        return;
    }
    if (existing == ExistingFile::mustOpen && QFile::exists(paths.encFile))
        moveAsideUnlessItOpens(paths.encFile);
    // The encrypted file is written before the plain one is removed, so a failed write still
    // leaves settings.json in place. A failed removal is only logged, because the settings are
    // already stored and readNow prefers settings.enc.
    writeFileAtomically(paths.encFile, SecureSettingsCodec::encrypt(settings));
    QFile legacy(paths.legacyFile);
    if (legacy.exists() && !legacy.remove())
        logWarn(QStringLiteral("[settings] stale plaintext settings.json not removed: ") +
                legacy.errorString());
}

}  // namespace

QCoro::Task<QJsonObject> AppSettingsFile::read() {
    const auto turn = co_await SettingsWriteQueue::acquire();
    SettingsPaths paths;
    try {
        paths = co_await settingsPaths();
    } catch (const std::exception& error) {
        logError(QStringLiteral("[settings] data folder unavailable"), &error);
        co_return QJsonObject();
    }
    co_return readNow(paths);
}

// Takes no turn, so the answer is a snapshot that a waiting write may change. With a key active it
// is true without testing whether settings.enc decrypts.
QCoro::Task<bool> AppSettingsFile::isReadable() {
    if (ActiveMasterKey::isUnlocked())
        co_return true;
    try {
        const SettingsPaths paths = co_await settingsPaths();
        co_return !QFile::exists(paths.encFile);
    } catch (const std::exception&) {
        co_return true;  // read() reports the missing folder itself
    }
}

// The object is taken by value because the coroutine can suspend while waiting for its turn, and a
// reference might not outlive that.
QCoro::Task<void> AppSettingsFile::write(QJsonObject settings) {
    const auto turn = co_await SettingsWriteQueue::acquire();
    writeNow(co_await settingsPaths(), settings, ExistingFile::mustOpen);
}

QCoro::Task<void> AppSettingsFile::update(std::function<void(QJsonObject&)> change) {
    const auto turn = co_await SettingsWriteQueue::acquire();
    const SettingsPaths paths = co_await settingsPaths();
    // With {"a":1,"b":2} stored, a change that sets b to 3 writes back a as well. If settings.enc
    // is unreadable while a key is active, the change starts from an empty object and writeNow
    // moves the old file aside.
    QJsonObject settings = readNow(paths);
    change(settings);
    writeNow(paths, settings, ExistingFile::mustOpen);
}

// The new key must already be active, since the replacement is encrypted under whichever key is
// active at the time of writing.
QCoro::Task<void> AppSettingsFile::writeAfterRekey(QJsonObject settings) {
    const auto turn = co_await SettingsWriteQueue::acquire();
    writeNow(co_await settingsPaths(), settings, ExistingFile::mayBeForeign);
}

QCoro::Task<void> AppSettingsFile::migrateLegacyIfPresent() {
    const auto turn = co_await SettingsWriteQueue::acquire();
    // Without a key writeNow would take its plain branch and merely rewrite settings.json without
    // the API key entry.
    if (!ActiveMasterKey::isUnlocked())
        co_return;
    const SettingsPaths paths = co_await settingsPaths();
    if (QFile::exists(paths.encFile) || !QFile::exists(paths.legacyFile))
        co_return;
    try {
        // Parses directly instead of through readNow, which would turn a broken file into an empty
        // object; that would then be encrypted and the plain original deleted.
        writeNow(paths, parseLegacy(readFile(paths.legacyFile)), ExistingFile::mustOpen);
        log(QStringLiteral("[settings] migrated settings.json to the encrypted store"));
    } catch (const std::exception& error) {
        logError(QStringLiteral("[settings] could not encrypt legacy settings.json"), &error);
    }
}

}  // namespace idealoom
