#include "core/fs/atomic_file_write.h"

#include <QFileDevice>
#include <QSaveFile>

namespace idealoom {
namespace {

std::function<bool(const QString&)>& beforeCommitHook() {
    static std::function<bool(const QString&)> hook;
    return hook;
}

[[noreturn]] void fail(const QString& path, const QString& reason) {
    throw FileWriteError(("cannot write " + path + ": " + reason).toStdString());
}

}  // namespace

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(path, reason);
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (beforeCommitHook() && !beforeCommitHook()(path)) {
        file.cancelWriting();
        fail(path, QStringLiteral("interrupted before the rename"));
    }
    if (!file.commit())
        fail(path, file.errorString());
}

namespace atomic_file_write_testing {
void setBeforeCommitHook(std::function<bool(const QString&)> hook) {
    beforeCommitHook() = std::move(hook);
}
}  // namespace atomic_file_write_testing

}  // namespace idealoom
