/*
 * Small helpers for process start: where the application library lies, which names the application
 * goes by, the core dump limit and the converted arguments.
 */
#include "startup.h"

#include <sys/resource.h>

#include <QApplication>
#include <QDir>

namespace idealoom::runner {

QString dataDirFor(const QString& executableDir) {
    return QDir(executableDir).absoluteFilePath(QStringLiteral("data"));
}

QString appLibraryPathFor(const QString& executableDir) {
    // For an executable in /opt/x this gives /opt/x/data/app.so.
    return QDir(dataDirFor(executableDir)).absoluteFilePath(QStringLiteral("app.so"));
}

void setApplicationIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Idealoom"));
    QCoreApplication::setApplicationName(QStringLiteral("Idealoom"));
    QGuiApplication::setDesktopFileName(QStringLiteral("idealoom"));
}

void forbidCoreDumps() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

std::vector<QByteArray> utf8Arguments(const QStringList& arguments) {
    std::vector<QByteArray> result;
    // Index 0 is the program path; a list holding nothing else gives an empty result.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        result.push_back(arguments[i].toUtf8());
    return result;
}

}  // namespace idealoom::runner
