#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <functional>
#include <stdexcept>

namespace idealoom {

// A settings write failed (a disk error, an unreadable settings.enc that could not be moved aside).
class SettingsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one settings store: a JSON object of named keys, each owned by one feature, kept in the
// data folder as settings.enc (encrypted under the active key) or, before the first unlock, as the
// plain settings.json. Every operation touches the whole file and takes its turn in one queue, so
// operations never interleave; nothing is cached between calls.
class AppSettingsFile {
public:
    AppSettingsFile() = delete;

    // settings.enc when it exists, else settings.json, else an empty object. Never fails: an
    // unreadable file is logged and reads as an empty object.
    static QCoro::Task<QJsonObject> read();

    // False only while no key is active and settings.enc exists: read() could then only log that
    // it cannot open the file. Holders that load at start-up wait for the unlock instead.
    static QCoro::Task<bool> isReadable();

    // Replaces the stored object: encrypted while a key is active (deleting a left-over
    // settings.json), else as settings.json without "ai_api_key". While unlocked it never replaces
    // a settings.enc that does not open under the active key (that file may hold other owners'
    // keys, which the object in hand cannot contain): the file is moved aside beside it under a
    // dated name, logged, and `settingsFileNoticeProvider` tells the user once.
    static QCoro::Task<void> write(QJsonObject settings);

    // The way for an owner to change its keys: read, `change`, write, as one turn, so that owners
    // changing settings at the same time keep each other's keys. When `change` throws nothing is
    // written and the error reaches the caller.
    static QCoro::Task<void> update(std::function<void(QJsonObject&)> change);

    // write() for the passphrase change only: the file on disk is still under the old key, and
    // `settings` is the whole object read under it before the re-keying.
    static QCoro::Task<void> writeAfterRekey(QJsonObject settings);

    // Moves settings.json into settings.enc when a key is active and only the plain file exists.
    // Failures are logged; the plain file then stays.
    static QCoro::Task<void> migrateLegacyIfPresent();
};

}  // namespace idealoom
