/*
 * Stands in for a command-line tool with a real executable: the constructor lays out a temporary
 * home and writes one shell script there, and on() stores what a command should do as small files
 * that the script reads when it runs. The two sides share nothing but that folder, so a command
 * has to be scripted before the program under test starts it. Runs report back the same way,
 * through the log and pid files that invocations() and pidsOf() parse.
 */
#include "support/fake_lms_cli_fixture.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace idealoom::testing {
namespace {

// Each command's script lies in <home>/.fake/<command>/: chunk<N> with delay<N> (seconds), exit, hang,
// child. A command with a child writes its own pid and the child's to <home>/.fake/<command>.pids.
// Invocations are appended to <home>/.fake/invocations, one per line, arguments ended by \x1f.
constexpr char script[] = R"SH(#!/bin/sh
fake="$(dirname "$0")/../.fake"
for arg in "$@"; do printf '%s\037' "$arg"; done >> "$fake/invocations"
printf '\n' >> "$fake/invocations"
run="$fake/$1"
[ -d "$run" ] || exit 1
if [ -f "$run/child" ]; then
  sleep 600 >/dev/null 2>&1 &
  echo "$$ $!" > "$fake/$1.pids"
fi
i=0
while [ -f "$run/chunk$i" ]; do
  delay=$(cat "$run/delay$i")
  [ "$delay" = "0" ] || sleep "$delay"
  cat "$run/chunk$i"
  i=$((i + 1))
done
if [ -f "$run/hang" ]; then
  while :; do sleep 1; done
fi
exit "$(cat "$run/exit")"
)SH";

// Replaces the whole file. A failed open or a short write throws, so a setup error stops the test
// instead of surfacing later as odd script behaviour.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("could not write " + path.toStdString());
}

}  // namespace

FakeLmsCli::FakeLmsCli() {
    if (!dir_.isValid() || !QDir(dir_.path()).mkpath(QStringLiteral("bin")) ||
        !QDir(dir_.path()).mkpath(QStringLiteral(".fake")))
        throw std::runtime_error("could not make the fake LM Studio home");
    writeFile(program(), script);
    // The execute bit lets the file be started as a program; it is set after the write because the
    // file has to exist first.
    QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(dir_.filePath(QStringLiteral(".fake/invocations")), {});
}

QString FakeLmsCli::home() const { return dir_.path(); }

QString FakeLmsCli::program() const { return dir_.filePath(QStringLiteral("bin/lms")); }

void FakeLmsCli::on(const QString& command, FakeLmsRun run) {
    QDir runDir(dir_.filePath(QStringLiteral(".fake/") + command));
    // The script plays chunk0, chunk1 and so on until a number is missing, so leftovers would be
    // played too: replacing three chunks by one would still print the old chunk1 and chunk2.
    runDir.removeRecursively();
    if (!runDir.mkpath(QStringLiteral(".")))
        throw std::runtime_error("could not script the fake lms");
    for (qsizetype i = 0; i < run.output.size(); ++i) {
        writeFile(runDir.filePath(QStringLiteral("chunk%1").arg(i)), run.output[i].bytes);
        // The script hands this to sleep, in seconds: a delay of 250 becomes "0.25". Zero becomes
        // exactly "0", the text the script compares with to skip the sleep.
        writeFile(runDir.filePath(QStringLiteral("delay%1").arg(i)),
                  QByteArray::number(double(run.output[i].delay.count()) / 1000.0));
    }
    writeFile(runDir.filePath(QStringLiteral("exit")), QByteArray::number(run.exitCode));
    if (run.hang)
        writeFile(runDir.filePath(QStringLiteral("hang")), {});
    if (run.leavesChild)
        writeFile(runDir.filePath(QStringLiteral("child")), {});
}

// The pid file lies beside the command's folder, not in it, so on() leaves it and an earlier run's
// pids stay readable until another run overwrites them.
std::optional<std::pair<qint64, qint64>> FakeLmsCli::pidsOf(const QString& command) const {
    QFile file(dir_.filePath(QStringLiteral(".fake/") + command + QStringLiteral(".pids")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> pids = file.readAll().trimmed().split(' ');
    // A file that was created but not yet filled splits into one empty piece, which counts as no
    // run yet.
    if (pids.size() != 2)
        return std::nullopt;
    return std::make_pair(pids[0].toLongLong(), pids[1].toLongLong());
}

QList<QStringList> FakeLmsCli::invocations() const {
    QFile file(dir_.filePath(QStringLiteral(".fake/invocations")));
    QList<QStringList> runs;
    if (!file.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The newline after the last record leaves an empty piece here. A run without arguments
        // also logs an empty line and so is not listed.
        if (line.isEmpty())
            continue;
        QStringList arguments;
        // "get" and "x" are logged as get\x1fx\x1f and split into "get", "x" and an empty piece;
        // an empty argument before the end is kept.
        for (const QByteArray& argument : line.split('\x1f'))
            arguments.append(QString::fromUtf8(argument));
        arguments.removeLast();  // after the last separator
        runs.append(arguments);
    }
    return runs;
}

QByteArray FakeLmsCli::progressChunk(double percent) {
    // Rounds down to whole tenths: 47.5 gives 4 full and 6 light blocks, while the text after the
    // bar still says 47.5%.
    const int filled = int(percent / 10);
    QByteArray bar;
    for (int i = 0; i < 10; ++i)
        bar += i < filled ? "\xE2\x96\x88" : "\xE2\x96\x91";  // full block, light shade
    return "\x1b[2K\r\x1b[32m" + bar + "\x1b[0m " + QByteArray::number(percent, 'f', 1) + "%";
}

QByteArray FakeLmsCli::bytesChunk(const QString& completed, const QString& total) {
    return "\x1b[2K\r\xE2\xA0\x8B Downloading \x1b[36m" + completed.toUtf8() + " / " + total.toUtf8() + "\x1b[0m";
}

}  // namespace idealoom::testing
