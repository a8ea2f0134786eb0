#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>
#include <stdexcept>

namespace idealoom {

// The operating system's credential store could not be used (or no store plug-in is registered).
class SecureStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Awaitable face of the secure-storage plug-in registered in PluginRegistry::current().
class SecureStorageClient {
public:
    SecureStorageClient() = delete;

    // None when the entry does not exist. All three throw SecureStorageError.
    static QCoro::Task<std::optional<QString>> read(QString key);
    static QCoro::Task<void> write(QString key, QString value);
    static QCoro::Task<void> remove(QString key);
};

}  // namespace idealoom
