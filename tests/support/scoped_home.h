#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace idealoom::testing {

// HOME pointed at a folder of the test's own while this lives, so that the user's folders
// (Documents) are the ones the test makes, whatever the machine has.
class ScopedHome {
public:
    explicit ScopedHome(bool withDocuments) : saved_(qgetenv("HOME")) {
        qputenv("HOME", dir_.path().toLocal8Bit());
        if (withDocuments)
            QDir(dir_.path()).mkdir(QStringLiteral("Documents"));
    }
    ~ScopedHome() { qputenv("HOME", saved_); }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    QString path() const { return dir_.path(); }
    QString documents() const { return QDir(dir_.path()).filePath(QStringLiteral("Documents")); }

private:
    QByteArray saved_;
    QTemporaryDir dir_;
};

}  // namespace idealoom::testing
