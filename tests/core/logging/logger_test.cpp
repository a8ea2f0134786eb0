/*
 * Checks the logger from the text of a line to the file on disk: threshold, redaction, startup,
 * file rights, threads and sudden death. The logger is shared by the whole process, so the fixture
 * points it at a temporary folder and hides the real home variable. Tests that read the file call
 * initLogging(), log, and then wait for flush(); the others look at the last line, which is
 * available without a file. The kill tests start this same program again as a child that logs one
 * line, and then look for that line in the child's folder.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <thread>
#include <vector>

#include "core/logging/logger.h"
#include "support/child_test_process.h"

namespace idealoom {
namespace {

// Its message in the error test already begins with the type name, which shows that the logger
// does not put the name in front a second time.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened reads as empty text, so a search for an expected line in it fails.
QString readAll(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The real home folder must not influence what gets redacted. The variable is removed
        // before the reset, so the logger starts without it.
        savedProfile_ = qgetenv(logging_internal::homeVariable);
        qunsetenv(logging_internal::homeVariable);
        logging_internal::resetForTests(dir_.filePath("logs"));
    }
    void TearDown() override {
        // qgetenv returns an empty value for an unset variable, so unsetting it here restores that
        // state instead of leaving an empty string behind.
        if (savedProfile_.isEmpty())
            qunsetenv(logging_internal::homeVariable);
        else
            qputenv(logging_internal::homeVariable, savedProfile_);
        logging_internal::resetForTests();
    }
    QString logsDir() const { return dir_.filePath("logs"); }

    QTemporaryDir dir_;
    QByteArray savedProfile_;
};

TEST_F(LoggerTest, ThresholdFollowsTheBuildSettingAndDefaultsToInfo) {
    EXPECT_EQ(logging_internal::thresholdFor(""), LogLevel::info);
    EXPECT_EQ(logging_internal::thresholdFor("verbose"), LogLevel::info);
    EXPECT_EQ(logging_internal::thresholdFor("debug"), LogLevel::debug);
    EXPECT_EQ(logging_internal::thresholdFor("error"), LogLevel::error);

    log("kept");
    // Debug lies below the default threshold of info, so the last line must still be the one
    // logged before it.
    logDebug("dropped");
    EXPECT_TRUE(logging_internal::lastLineForTests().endsWith(" I kept"));
}

TEST_F(LoggerTest, LineCarriesTimeTagAndMessage) {
    logWarn("[db] slow");
    // The anchors make the pattern cover the whole line: time with milliseconds, one letter for
    // the level, then the message unchanged.
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} W \\[db\\] slow$")
                    .match(logging_internal::lastLineForTests())
                    .hasMatch())
        << logging_internal::lastLineForTests().toStdString();
}

struct RedactCase {
    const char* name;
    // Null leaves the variable unset, as SetUp has already removed it.
    const char* profile;
    const char* input;
    const char* expected;
};

class RedactTest : public LoggerTest, public ::testing::WithParamInterface<RedactCase> {};

TEST_P(RedactTest, ReplacesTheProfileFolder) {
    const auto& c = GetParam();
    if (c.profile)
        qputenv(logging_internal::homeVariable, c.profile);
    // Repeated after the variable is set, because the reset in SetUp ran while it was still
    // missing.
    logging_internal::resetForTests();
    EXPECT_EQ(redactPaths(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
}

// Matching ignores case and takes both kinds of slash as equal, but the rest of the path keeps its
// own form: "c:/users/ann/notes" becomes "~/notes". The profile is literal text, so "/home/a.n+"
// leaves "/home/abn+" alone. It is trimmed first, and the three characters left of "  /ab  " are
// too few to be replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedactTest,
    ::testing::Values(RedactCase{"sameCase", "C:\\Users\\Ann", "C:\\Users\\Ann\\notes", "~\\notes"},
                      RedactCase{"otherCaseAndSlash", "C:\\Users\\Ann", "c:/users/ann/notes", "~/notes"},
                      RedactCase{"everyOccurrence", "/home/ann", "/home/ann/a and /HOME/ANN/b", "~/a and ~/b"},
                      RedactCase{"regexCharactersAreLiteral", "/home/a.n+", "/home/abn+ /home/a.n+/x",
                                 "/home/abn+ ~/x"},
                      RedactCase{"unset", nullptr, "/home/ann/x", "/home/ann/x"},
                      RedactCase{"tooShortAfterTrim", "  /ab  ", "/ab/x", "/ab/x"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The home folder is this platform's: HOME on Linux, USERPROFILE on Windows.
TEST_F(LoggerTest, LinesCarryTheHomeFolderAsTilde) {
    qputenv(logging_internal::homeVariable, "/home/ann");
    logging_internal::resetForTests(dir_.filePath("logs"));
    log(QStringLiteral("[db] opened /home/ann/.local/share/Idealoom/idealoom.db"));
    EXPECT_TRUE(logging_internal::lastLineForTests().endsWith(" I [db] opened ~/.local/share/Idealoom/idealoom.db"))
        << logging_internal::lastLineForTests().toStdString();
}

TEST_F(LoggerTest, ErrorEntryDescribesTheErrorAndIndentsTheStack) {
    const QString path = *QCoro::waitFor(initLogging());
    const ParseError prefixed("ParseError: bad token");
    const std::runtime_error plain("disk full");
    logError("x", &prefixed);
    logError("y", &plain, "at one\nat two\n");
    QCoro::waitFor(flush());
    const QString text = readAll(path);
    EXPECT_TRUE(text.contains(" E x: ParseError: bad token\n"));
    // The type appears without its namespace, followed by a colon and the message.
    EXPECT_TRUE(text.contains(" E y: runtime_error: disk full\n"));
    // Each stack line is indented by four spaces. Only the first of them carries time and tag, and
    // the newline that ends the stack adds no empty line.
    EXPECT_TRUE(text.contains(" E     at one\n    at two\n"));
}

TEST_F(LoggerTest, StartupWritesHeaderLinesAndPrunesOlderLogs) {
    QDir().mkpath(logsDir());
    // Makes one file for each day from 01 to 25, padded to two digits so that the order of names
    // is the order of dates.
    for (int i = 0; i < 25; ++i) {
        QFile f(QDir(logsDir()).filePath(QString("app-2020-01-%1T00-00-00.log").arg(i + 1, 2, 10, QChar('0'))));
        f.open(QIODevice::WriteOnly);
    }
    // Does not match the names of the log files, so pruning has to leave it alone.
    QFile other(QDir(logsDir()).filePath("crash.txt"));
    other.open(QIODevice::WriteOnly);
    other.close();

    const auto path = QCoro::waitFor(initLogging());
    ASSERT_TRUE(path.has_value());
    const QStringList logs = QDir(logsDir()).entryList({"app-*"}, QDir::Files, QDir::Name);
    // The new log counts towards the 20, so 19 old ones stay: days 07 to 25. Days 01 to 06 are
    // deleted.
    EXPECT_EQ(logs.size(), 20);
    EXPECT_FALSE(logs.contains("app-2020-01-06T00-00-00.log"));
    EXPECT_TRUE(logs.contains("app-2020-01-07T00-00-00.log"));
    EXPECT_TRUE(QFile::exists(other.fileName()));

    const QStringList lines = readAll(*path).split('\n', Qt::SkipEmptyParts);
    // An ASSERT, because the checks below index the first three lines.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(QRegularExpression("^\\S+ I === Idealoom startup \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})? ===$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(" I platform : linux "));
    EXPECT_TRUE(lines[2].endsWith(" I loglevel : info"));
    // The time in the file name is written with hyphens where the header line has colons.
    EXPECT_TRUE(QRegularExpression("app-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.log$").match(*path).hasMatch());
}

// Log lines name the user's files and maps: nobody else may read them.
TEST_F(LoggerTest, TheLogFolderAndFileAreTheOwnersAlone) {
    const QString path = *QCoro::waitFor(initLogging());
    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(logsDir()).constData(), &folder), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(LoggerTest, FrameworkErrorsReachTheLogAfterStartup) {
    const QString path = *QCoro::waitFor(initLogging());
    // Sent through Qt's own message function and not through the logger, so it can reach the file
    // only if startup has hooked into Qt's messages.
    qCritical("paint failed");
    QCoro::waitFor(flush());
    EXPECT_TRUE(readAll(path).contains(" E [ui] paint failed"));
}

TEST_F(LoggerTest, UnwritableFolderStartsWithoutLog) {
    // A regular file takes the place of the parent folder, so the log folder cannot be created.
    QFile blocker(dir_.filePath("blocked"));
    blocker.open(QIODevice::WriteOnly);
    blocker.close();
    logging_internal::resetForTests(dir_.filePath("blocked/logs"));
    EXPECT_FALSE(QCoro::waitFor(initLogging()).has_value());
    log("still fine");
    // Without a log file Qt's messages are not taken over, so the last line stays the one logged
    // directly before.
    qCritical("not routed");
    EXPECT_TRUE(logging_internal::lastLineForTests().endsWith("still fine"));
}

// Replies are read on worker threads while the interface thread logs too: every line arrives whole.
TEST_F(LoggerTest, LinesFromSeveralThreadsArriveWhole) {
    const QString path = *QCoro::waitFor(initLogging());
    constexpr int threads = 4;
    constexpr int lines = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < lines; ++i)
                logWarn(QStringLiteral("[edits] writer %1 line %2 %3").arg(t).arg(i).arg(QString(40, u'x')));
        });
    }
    for (std::thread& writer : writers) writer.join();
    QCoro::waitFor(flush());
    const QStringList written = readAll(path).split(u'\n', Qt::SkipEmptyParts);
    // Anchored at both ends and closed by exactly 40 x, so a line that is cut off or mixed with
    // another one does not match.
    const QRegularExpression whole(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} W \\[edits\\] writer \\d line \\d+ x{40}$"));
    int found = 0;
    for (const QString& line : written) {
        // Passes over the header lines that startup writes; only the writers' lines are counted.
        if (!line.contains(QStringLiteral("[edits]")))
            continue;
        ++found;
        EXPECT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
    }
    // Together with the pattern this shows that no line was lost or doubled: 4 writers with 2000
    // lines each make 8000.
    EXPECT_EQ(found, threads * lines);
}

TEST_F(LoggerTest, SecondStartInTheSameSecondAppends) {
    const QString first = *QCoro::waitFor(initLogging());
    log("first run");
    QCoro::waitFor(flush());
    // Stands in for a new start of the program: the logger forgets its open file but uses the same
    // folder.
    logging_internal::resetForTests(logsDir());
    const QString second = *QCoro::waitFor(initLogging());
    // The file name is exact only to the second. If the clock moved on between the two starts
    // there are two files, and appending cannot be checked.
    if (first != second)
        GTEST_SKIP() << "the two starts fell into different seconds";
    log("second run");
    QCoro::waitFor(flush());
    const QString text = readAll(first);
    EXPECT_TRUE(text.contains("first run"));
    EXPECT_TRUE(text.contains("second run"));
    // Both headers are in the one file, so the second start added to it and did not truncate it.
    EXPECT_EQ(text.count("=== Idealoom startup"), 2);
}

// ---- a line logged just before a kill -9 ---------------------------------------------------------

const char* const kKillChildFolder = "IDEALOOM_LOG_KILL_FOLDER";
// The parent sets both variables for the child. The folder variable also marks a process as the
// child: the child's test is skipped without it, the parent's test with it.
const char* const kKillChildLevel = "IDEALOOM_LOG_KILL_LEVEL";

// Turns the text from the environment back into a level by comparing it with the name of each one;
// an unknown name gives info.
LogLevel levelNamed(const QString& name) {
    for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::warn, LogLevel::error}) {
        if (logLevelName(level) == name)
            return level;
    }
    return LogLevel::info;
}

// The child: starts the log, writes one line at the level it is given and dies at once (a warning
// or an error), or waits to be killed (any other line, which reaches the file within a second).
TEST(LoggerKillChild, LogsOneLineAndDies) {
    if (qEnvironmentVariableIsEmpty(kKillChildFolder))
        GTEST_SKIP() << "runs only as the child of LoggerKillTest";
    logging_internal::resetForTests(qEnvironmentVariable(kKillChildFolder));
    ASSERT_TRUE(QCoro::waitFor(initLogging()).has_value());
    const LogLevel level = levelNamed(qEnvironmentVariable(kKillChildLevel));
    log(QStringLiteral("[test] last words at ") + logLevelName(level), level);
    // No flush comes before the kill: SIGKILL cannot be caught and runs no cleanup, so the line
    // survives only if log() had already handed it to the system.
    if (level >= LogLevel::warn)
        ::kill(::getpid(), SIGKILL);
    // pause() returns after a handled signal, so the loop keeps the child alive until the parent
    // kills it.
    for (;;) ::pause();
}

class LoggerKillTest : public ::testing::TestWithParam<LogLevel> {};

TEST_P(LoggerKillTest, TheLastLineBeforeAKillIsInTheFile) {
    if (!qEnvironmentVariableIsEmpty(kKillChildFolder))
        GTEST_SKIP() << "the child runs only its own half";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString level = logLevelName(GetParam());
    QProcess child;
    QProcessEnvironment environment = ::testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kKillChildFolder), folder.path());
    environment.insert(QString::fromLatin1(kKillChildLevel), level);
    child.setProcessEnvironment(environment);
    // The filter limits the child to its own test, so it does not run the whole suite or start
    // children in turn.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LoggerKillChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    const QString expected = QStringLiteral("[test] last words at ") + level;
    // Looks at the folder afresh on each call, so it can be polled while the child is still
    // starting; it gives false as long as there is no log file.
    const auto written = [&] {
        const QStringList logs = QDir(folder.path()).entryList({QStringLiteral("app-*.log")}, QDir::Files);
        return !logs.isEmpty() && readAll(QDir(folder.path()).filePath(logs.first())).contains(expected);
    };
    if (GetParam() >= LogLevel::warn) {
        // The child kills itself right after the line: nothing it did not write before is there.
        ASSERT_TRUE(child.waitForFinished(60000));
        // Shows that the child was ended by a signal. A child that was skipped or failed an
        // assertion would have exited normally.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        EXPECT_TRUE(written()) << "the " << level.toStdString() << " line was lost with the process";
        return;
    }
    // Nothing else is logged after the line: only the periodic flush can bring it to the file.
    const bool arrived = QTest::qWaitFor(written, 20000);
    // The child never ends by itself in this branch. It is killed before the result is checked, so
    // a line that did not arrive leaves no process behind.
    child.kill();
    child.waitForFinished();
    EXPECT_TRUE(arrived) << "the " << level.toStdString() << " line never reached the file";
    EXPECT_TRUE(written()) << "and a kill -9 does not take it back";
}

// Warn and error take the branch in which the child kills itself, info the one that waits for the
// periodic flush.
INSTANTIATE_TEST_SUITE_P(Levels, LoggerKillTest,
                         ::testing::Values(LogLevel::info, LogLevel::warn, LogLevel::error),
                         [](const ::testing::TestParamInfo<LogLevel>& row) {
                             // The level's name becomes the end of the test's name, so a failure
                             // shows which level lost its line.
                             return logLevelName(row.param).toStdString();
                         });

}  // namespace
}  // namespace idealoom
