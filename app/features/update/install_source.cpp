/*
 * Works out which channel the running copy came from and how that channel updates it. Detection
 * asks its sources in a fixed order and stops at the first answer, and a table adds a display name
 * and update command to the bare channel id. Everything read from the machine comes in through one
 * struct of inputs, which the public coroutine fills with the real environment and files. The
 * result lives in a provider slot shared by later calls until the test reset replaces it.
 */
#include "features/update/install_source.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <map>

#include "build_info.h"
#include "core/logging/logger.h"
#include "platform/state/provider.h"

namespace idealoom {
namespace {

// What the table knows about a channel. A row without a command stands for a channel with no
// command line to offer the user.
struct ChannelRow {
    QString name;
    std::optional<QString> updateCommand;
};

// Built at the first call and then shared. Keys must be lower case: the lookup is exact, and ids
// from stamps and from the build setting are lowered before they get here.
const std::map<QString, ChannelRow>& channelTable() {
    static const std::map<QString, ChannelRow> table{
        {QStringLiteral("cdn"), {QStringLiteral("Direct download"), std::nullopt}},
        {QStringLiteral("snap"), {QStringLiteral("Snap Store"), QStringLiteral("sudo snap refresh idealoom")}},
        {QStringLiteral("flathub"), {QStringLiteral("Flathub"), QStringLiteral("flatpak update com.quorvane.Idealoom")}},
        {QStringLiteral("appimage"), {QStringLiteral("AppImage"), std::nullopt}},
        {QStringLiteral("msstore"), {QStringLiteral("Microsoft Store"), std::nullopt}},
        {QStringLiteral("winget"), {QStringLiteral("winget"), QStringLiteral("winget upgrade quorvane.Idealoom")}},
        {QStringLiteral("choco"), {QStringLiteral("Chocolatey"), QStringLiteral("choco upgrade idealoom")}},
        {QStringLiteral("homebrew"), {QStringLiteral("Homebrew"), QStringLiteral("brew upgrade --cask idealoom")}},
        {QStringLiteral("scoop"), {QStringLiteral("Scoop"), QStringLiteral("scoop update idealoom")}},
        {QStringLiteral("aur"), {QStringLiteral("AUR"), QStringLiteral("yay -Syu idealoom-bin")}},
        {QStringLiteral("play"), {QStringLiteral("Google Play"), std::nullopt}},
        // Labels sit inside sentences, hence the lower-case article.
        {QStringLiteral("macappstore"), {QStringLiteral("the App Store"), std::nullopt}},
    };
    return table;
}

// A variable that is missing, empty or just blanks counts as not set.
bool isSet(const std::function<QString(const QString&)>& environment, const char* name) {
    return !environment(QString::fromLatin1(name)).trimmed().isEmpty();
}

// State kept between calls: the result is empty until the first detection, and the folder is
// filled just by the test reset.
struct DetectionSlot {
    std::optional<InstallSource> result;
    std::optional<QString> executableFolder;
};

const platform::Provider<DetectionSlot> installSourceDetection;

DetectionSlot& slot() {
    return installSourceDetection();
}

}  // namespace

QString InstallSource::label() const {
    const QString trimmed = name.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? id : trimmed;
}

// The lines "Channel = SNAP" and "name=My Store" give id "snap", the name "My Store" and, as no
// command is stamped, the table's "sudo snap refresh idealoom". Unknown keys are ignored, and a
// repeated key takes its last non-empty value.
std::optional<InstallSource> parseInstallChannelStamp(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    std::optional<QString> channel;
    std::optional<QString> name;
    std::optional<QString> command;
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
    for (const QString& raw : text->split(lineBreaks)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Splits at the first equals sign, so a command may contain more of them:
        // "update_command=foo --x=1" keeps "foo --x=1". A line without one gives -1 and a line
        // starting with one gives 0; both are skipped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 1)
            continue;
        const QString key = line.left(equals).trimmed().toLower();
        const QString value = line.mid(equals + 1).trimmed();
        // An empty value counts as no line at all, so "name=" leaves the table's name in force.
        if (value.isEmpty())
            continue;
        if (key == QLatin1String("channel"))
            channel = value.toLower();
        else if (key == QLatin1String("name"))
            name = value;
        else if (key == QLatin1String("update_command"))
            command = value;
    }
    if (!channel)
        return std::nullopt;
    // Values in the stamp win over the table; the table fills the gaps, and a channel it does not
    // know leaves them empty.
    const InstallSource fromTable = install_source_internal::fromChannelId(*channel);
    return InstallSource{*channel, name ? name : fromTable.name, command ? command : fromTable.updateCommand};
}

namespace install_source_internal {

InstallSource fromChannelId(const QString& id) {
    const auto& table = channelTable();
    const auto row = table.find(id);
    // An unknown id is kept rather than rejected. Without a name, label() falls back to the id
    // itself.
    if (row == table.end())
        return {id, std::nullopt, std::nullopt};
    return {id, row->second.name, row->second.updateCommand};
}

std::optional<InstallSource> detectFromEnvironment(const DetectionInputs& inputs) {
    // Both variables are required; SNAP alone does not decide it.
    if (isSet(inputs.environment, "SNAP") && isSet(inputs.environment, "SNAP_NAME"))
        return fromChannelId(QStringLiteral("snap"));
    // Either sign is enough, so the sandbox's info file still counts when the variable is missing.
    if (isSet(inputs.environment, "FLATPAK_ID") || inputs.fileExists(QStringLiteral("/.flatpak-info")))
        return fromChannelId(QStringLiteral("flathub"));
    if (isSet(inputs.environment, "APPIMAGE"))
        return fromChannelId(QStringLiteral("appimage"));
    if (inputs.executablePath.toLower().contains(QLatin1String("\\windowsapps\\")))
        return fromChannelId(QStringLiteral("msstore"));
    return std::nullopt;
}

InstallSource detect(const DetectionInputs& inputs) {
    // The stamp is looked for in the folder of the executable path given in the inputs, not in the
    // working directory.
    const QString folder = QFileInfo(inputs.executablePath).absolutePath();
    // A stamp that is absent, unreadable or without a channel yields nothing, and detection moves
    // on to the next source.
    if (auto stamped = parseInstallChannelStamp(inputs.readStamp(folder)))
        return *stamped;
    if (auto fromEnvironment = detectFromEnvironment(inputs))
        return *fromEnvironment;
    // Cleaned like a stamped channel, so a build setting of " Snap " finds the "snap" row.
    const QString built = inputs.buildChannel.trimmed().toLower();
    if (!built.isEmpty())
        return fromChannelId(built);
    return {QStringLiteral("cdn"), std::nullopt, std::nullopt};
}

std::optional<QString> readStampFromDisk(const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("install_channel"));
    QFile file(path);
    // Having no stamp is an ordinary case and returns without a log line; the messages below are
    // kept for a file that exists but cannot be used.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        logDebug(QStringLiteral("[channel] stamp at ") + path + QStringLiteral(" unreadable: ") + file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder does its work on conversion to QString, so this has to come before the error
    // check.
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        logDebug(QStringLiteral("[channel] stamp at ") + path + QStringLiteral(" unreadable: not valid UTF-8"));
        return std::nullopt;
    }
    return text;
}

}  // namespace install_source_internal

QCoro::Task<InstallSource> detectInstallSource() {
    // Synchronous inside: a stamp file is a few bytes, and every caller then sees one result.
    DetectionSlot& kept = slot();
    if (!kept.result) {
        const QString folder = kept.executableFolder.value_or(QCoreApplication::applicationDirPath());
        // Resolving links makes the stamp lookup use the folder of the real file: a link
        // /usr/bin/idealoom to /opt/idealoom/idealoom leads to /opt/idealoom. With a test folder
        // the path is made up inside that folder, and the file need not exist.
        const QString executable = kept.executableFolder
                                       ? QDir(folder).filePath(QStringLiteral("idealoom"))
                                       : QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        // The canonical path is empty when the file cannot be found; the unresolved application
        // path then stands in for it.
        install_source_internal::DetectionInputs inputs{
            [](const QString& name) { return qEnvironmentVariable(name.toLatin1().constData()); },
            executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable,
            [](const QString& path) { return QFile::exists(path); },
            install_source_internal::readStampFromDisk,
            QStringLiteral(IDEALOOM_INSTALL_CHANNEL),
        };
        kept.result = install_source_internal::detect(inputs);
    }
    // A copy: QCoro moves from what co_return is given, even an lvalue.
    InstallSource copy = *kept.result;
    co_return copy;
}

namespace install_source_testing {
void reset(std::optional<QString> executableFolder) {
    // Replaces the whole slot, so a call without a folder also drops one set earlier.
    slot() = DetectionSlot{std::nullopt, std::move(executableFolder)};
}
}  // namespace install_source_testing

}  // namespace idealoom
