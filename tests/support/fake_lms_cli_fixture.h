#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <optional>
#include <utility>

#include "support/fake_http_server_fixture.h"

namespace idealoom::testing {

// What one run of a fake command prints and how it ends.
struct FakeLmsRun {
    QList<FakeChunk> output;  // written to standard output in order, each after its delay
    int exitCode = 0;
    bool hang = false;        // after the output, keeps running until it is killed
    bool leavesChild = false;  // first starts a child that would outlive it (a long sleep)
};

// LM Studio's command-line tool as a shell script in a fresh temporary home folder laid out like
// LM Studio's (<home>/bin/lms). Each command ("get", "unload", "server") runs as scripted; a command
// with no script exits with 1 and prints nothing. Every invocation's arguments are recorded.
class FakeLmsCli {
public:
    FakeLmsCli();

    QString home() const;     // for LMSTUDIO_HOME
    QString program() const;  // <home>/bin/lms

    void on(const QString& command, FakeLmsRun run);
    // The argument lists of every run so far, in order.
    QList<QStringList> invocations() const;
    // The process id of the last run of a command that leaves a child, and the child's; none
    // before such a run has started.
    std::optional<std::pair<qint64, qint64>> pidsOf(const QString& command) const;

    // A terminal progress redraw: clear line, carriage return, a coloured bar and "<percent>%".
    static QByteArray progressChunk(double percent);
    // A redraw with a byte pair ("1.20 GB / 4.80 GB") instead of a percentage.
    static QByteArray bytesChunk(const QString& completed, const QString& total);

private:
    QTemporaryDir dir_;
};

}  // namespace idealoom::testing
