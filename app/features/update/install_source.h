#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace idealoom {

// How the running copy was installed. Only the program's own download ("cdn") may fetch and
// start an installer; every other channel updates the program itself.
struct InstallSource {
    QString id;  // lower case
    std::optional<QString> name;
    std::optional<QString> updateCommand;

    bool ownsItsUpdates() const { return id == QLatin1String("cdn"); }
    // The trimmed name, or the id when the name is missing or blank.
    QString label() const;
    QString toString() const { return QStringLiteral("InstallSource(") + id + QLatin1Char(')'); }
};

// The key=value lines of an `install_channel` stamp file; none without a usable `channel`.
std::optional<InstallSource> parseInstallChannelStamp(const std::optional<QString>& text);

// Worked out at the first call (stamp beside the executable, else the environment, else the
// build's channel, else "cdn") and kept for the rest of the run. Never fails.
QCoro::Task<InstallSource> detectInstallSource();

namespace install_source_internal {

// What detection looks at, so that tests can give it a made-up machine.
struct DetectionInputs {
    std::function<QString(const QString& name)> environment;
    QString executablePath;  // resolved
    std::function<bool(const QString& path)> fileExists;
    std::function<std::optional<QString>(const QString& folder)> readStamp;
    QString buildChannel;
};

InstallSource fromChannelId(const QString& id);
std::optional<InstallSource> detectFromEnvironment(const DetectionInputs& inputs);
InstallSource detect(const DetectionInputs& inputs);
// The stamp's text, or none when it is absent or unreadable (logged at debug level).
std::optional<QString> readStampFromDisk(const QString& folder);

}  // namespace install_source_internal

namespace install_source_testing {
// Forgets the kept result; a set executable folder replaces the running program's folder.
void reset(std::optional<QString> executableFolder = std::nullopt);
}  // namespace install_source_testing

}  // namespace idealoom
