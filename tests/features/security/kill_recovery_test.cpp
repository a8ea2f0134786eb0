// The program killed (SIGKILL, as a power cut would) at every step of a passphrase change and of a
// data-folder move, then started again in a new process: it must open with either the old or the
// new passphrase (or folder), with every map and node intact, and leave nothing that confuses the
// start after that. The steps are the file steps the services announce through their fault
// points; a recording run checks that the tables below name every one of them.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <csignal>
#include <set>
#include <span>
#include <unistd.h>

#include "core/fs/atomic_file_write.h"
#include "core/fs/data_directory.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/database_migration_service.h"
#include "features/security/database_migration_dialog.h"
#include "features/security/security_fixture.h"
#include "support/child_test_process.h"

namespace idealoom::testing {
namespace {

const QString kThirdPassphrase = QStringLiteral("third passphrase 3");
// Parent and children read one preferences file, so they share one application name.
const QString kSharedApplicationName = QStringLiteral("idealoom-kill-tests");
constexpr int kChildLimitMs = 60000;

const char* const kChildVariable = "IDEALOOM_KILL_CHILD";  // change, move or restart
const char* const kRootVariable = "IDEALOOM_KILL_ROOT";
const char* const kStepVariable = "IDEALOOM_KILL_AT";          // a step, or step#n for its n-th pass
const char* const kOutputVariable = "IDEALOOM_KILL_OUTPUT";    // the report, or the recorded steps
const char* const kRecordVariable = "IDEALOOM_KILL_RECORD";    // set: record the steps, kill nowhere

enum class Operation { change, move };

QString sourceIn(const QString& root) { return QDir(root).filePath(QStringLiteral("source 'a'")); }
QString targetIn(const QString& root) { return QDir(root).filePath(QStringLiteral("target b")); }

// Every entry of a folder, hidden ones and those of sub-folders included, sorted.
QStringList entriesOf(const QString& path) {
    QStringList names;
    QDir folder(path);
    for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                                       QDir::System)) {
        if (entry.isDir()) {
            names.append(entry.fileName() + u'/');
            for (const QString& inner : entriesOf(entry.filePath()))
                names.append(entry.fileName() + u'/' + inner);
        } else {
            names.append(entry.fileName());
        }
    }
    names.sort();
    return names;
}

class KillFixture : public SecurityFixture {
protected:
    void SetUp() override {
        SecurityFixture::SetUp();
        savedApplicationName_ = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(kSharedApplicationName);
        root = QFileInfo(folder).absolutePath();
    }
    void TearDown() override {
        SecurityFixture::TearDown();
        QCoreApplication::setApplicationName(savedApplicationName_);
    }

    QString root;

private:
    QString savedApplicationName_;
};

// ---- the child's half --------------------------------------------------------------------------

class KillChild : public KillFixture {
protected:
    void TearDown() override {
        // The clean-up below forgets the stored folder; it must not be the shared one.
        closeEverything();
        atomic_file_write_testing::setBeforeCommitHook({});
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, ownPreferences_.path());
        KillFixture::TearDown();
    }

    // Ends the process on the spot at the named pass of the named step: a fault point of the
    // services, or "write:<file>", an atomic write of that file with its bytes not yet renamed in.
    static void killAt(const QString& spec) {
        const qsizetype hash = spec.indexOf(u'#');
        const std::string step = (hash < 0 ? spec : spec.left(hash)).toStdString();
        const int pass = hash < 0 ? 1 : spec.mid(hash + 1).toInt();
        auto passes = std::make_shared<int>(0);
        auto reached = [step, pass, passes](const std::string& at) {
            if (at == step && ++*passes == pass)
                ::kill(::getpid(), SIGKILL);
        };
        encryption_fault_testing::setHook([reached](std::string_view at) { reached(std::string(at)); });
        atomic_file_write_testing::setBeforeCommitHook([reached](const QString& path) {
            reached(writeStep(path));
            return true;
        });
    }
    static void record(std::shared_ptr<QStringList> steps) {
        encryption_fault_testing::setHook([steps](std::string_view at) {
            steps->append(QString::fromUtf8(at.data(), qsizetype(at.size())));
        });
        atomic_file_write_testing::setBeforeCommitHook([steps](const QString& path) {
            steps->append(QString::fromStdString(writeStep(path)));
            return true;
        });
    }
    static std::string writeStep(const QString& path) {
        return "write:" + QFileInfo(path).fileName().toStdString();
    }

    // Unlocks with whichever passphrase opens: the one that did and what it reads, and the other's status.
    QJsonObject openWithEither(const QStringList& passphrases) {
        QJsonObject opened;
        QJsonArray statuses;
        for (const QString& passphrase : passphrases) {
            EncryptionSession& fresh = start();
            opened.insert(QStringLiteral("phase"), int(fresh.value().phase));
            if (fresh.value().phase != EncryptionPhase::needsUnlock)
                return opened;
            const UnlockStatus status = settled(fresh.unlock(passphrase, std::nullopt, false));
            statuses.append(int(status));
            if (status != UnlockStatus::success)
                continue;
            opened.insert(QStringLiteral("opener"), passphrase);
            opened.insert(QStringLiteral("digest"), settled(libraryDigest(database())));
            opened.insert(QStringLiteral("theme"),
                          settled(AppSettingsFile::read()).value(QStringLiteral("theme_mode")).toString());
        }
        opened.insert(QStringLiteral("statuses"), statuses);
        return opened;
    }

    void closeEverything() {
        window_.reset();
        scope_.reset();
        ActiveMasterKey::clear();
    }

    // After the crash: a new start, what opens, what is left, then the operation once more.
    QJsonObject restart(Operation operation) {
        QJsonObject report;
        QJsonObject first = openWithEither({kOldPassphrase, kNewPassphrase});
        report.insert(QStringLiteral("first"), first);
        const QString inUse = dataDirectoryNow();
        report.insert(QStringLiteral("folderInUse"), inUse);
        closeEverything();
        report.insert(QStringLiteral("sourceAfterStart"), QJsonArray::fromStringList(entriesOf(sourceIn(root))));
        report.insert(QStringLiteral("targetAfterStart"), QJsonArray::fromStringList(entriesOf(targetIn(root))));
        const QString opener = first.value(QStringLiteral("opener")).toString();
        if (opener.isEmpty())
            return report;

        EncryptionSession& again = start();
        if (settled(again.unlock(opener, std::nullopt, false)) != UnlockStatus::success)
            return report;
        QString after = opener;
        if (operation == Operation::change) {
            settled(again.changePassphrase(kThirdPassphrase, std::nullopt));
            after = kThirdPassphrase;
        } else if (inUse == sourceIn(root)) {
            settled(libraryDigest(database()));
            DatabaseMigrationDialog dialog(*scope_, targetIn(root), sourceIn(root));
            settled(platform::asTask(dialog.migrate()));
            report.insert(QStringLiteral("retryState"), int(dialog.state()));
            report.insert(QStringLiteral("retryError"), migrationErrorText(dialog.error()));
            report.insert(QStringLiteral("retrySwitched"), dialog.state() == DatabaseMigrationDialog::State::success &&
                                                               dataDirectoryNow() == targetIn(root) &&
                                                               QFile::exists(QDir(sourceIn(root)).filePath("idealoom.db")));
        }
        closeEverything();
        QJsonObject next = openWithEither({after});
        report.insert(QStringLiteral("next"), next);
        report.insert(QStringLiteral("folderAfterNext"), dataDirectoryNow());
        closeEverything();
        report.insert(QStringLiteral("sourceAtEnd"), QJsonArray::fromStringList(entriesOf(sourceIn(root))));
        report.insert(QStringLiteral("targetAtEnd"), QJsonArray::fromStringList(entriesOf(targetIn(root))));
        return report;
    }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

private:
    QTemporaryDir ownPreferences_;
};

// Runs only as a child process of the tests below: one operation in the folder they prepared.
TEST_F(KillChild, Run) {
    const QString mode = qEnvironmentVariable(kChildVariable);
    if (mode.isEmpty())
        GTEST_SKIP() << "runs only as the child process of the kill tests";
    root = qEnvironmentVariable(kRootVariable);
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, root);
    const QString output = qEnvironmentVariable(kOutputVariable);
    auto recorded = std::make_shared<QStringList>();
    if (qEnvironmentVariableIsSet(kRecordVariable))
        record(recorded);
    else if (qEnvironmentVariableIsSet(kStepVariable))
        killAt(qEnvironmentVariable(kStepVariable));

    if (mode == QLatin1String("restart-change") || mode == QLatin1String("restart-move")) {
        const QJsonObject report = restart(mode.endsWith(QLatin1String("change")) ? Operation::change : Operation::move);
        write(output, QJsonDocument(report).toJson());
        return;
    }
    EncryptionSession& session = start();
    ASSERT_EQ(settled(session.unlock(kOldPassphrase, std::nullopt, false)), UnlockStatus::success);
    settled(libraryDigest(database()));  // the connection is open, as while the user works
    if (mode == QLatin1String("change")) {
        settled(session.changePassphrase(kNewPassphrase, std::nullopt));
    } else {
        DatabaseMigrationDialog dialog(*scope_, targetIn(root), sourceIn(root));
        settled(platform::asTask(dialog.migrate()));
        ASSERT_EQ(dialog.state(), DatabaseMigrationDialog::State::success) << migrationErrorText(dialog.error()).toStdString();
    }
    write(output, recorded->join(u'\n').toUtf8());
}

// ---- the parent's half ---------------------------------------------------------------------------

struct KillPoint {
    const char* name;
    // Where the operation is killed; for a restart that is killed as well, where that one is.
    const char* step;
    const char* restartStep;
    // Change: whether the new passphrase opens afterwards. Move: whether the target folder is in use.
    bool completed;
};

class KillTest : public KillFixture {
protected:
    struct Child {
        QProcess::ExitStatus status = QProcess::NormalExit;
        int code = -1;
        QString output;
        QString log;
    };

    Child runChild(const QString& mode, const QString& step, bool recordSteps = false) {
        QProcess process;
        QProcessEnvironment environment = ::testing::childTestEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable), mode);
        environment.insert(QString::fromLatin1(kRootVariable), root);
        const QString output = QDir(root).filePath(QStringLiteral("child-output"));
        QFile::remove(output);
        environment.insert(QString::fromLatin1(kOutputVariable), output);
        if (!step.isEmpty())
            environment.insert(QString::fromLatin1(kStepVariable), step);
        if (recordSteps)
            environment.insert(QString::fromLatin1(kRecordVariable), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=KillChild.Run")});
        Child child;
        if (!process.waitForFinished(kChildLimitMs)) {
            process.kill();
            process.waitForFinished();
            child.log = QStringLiteral("the child did not finish");
            return child;
        }
        child.status = process.exitStatus();
        child.code = process.exitCode();
        child.log = QString::fromUtf8(process.readAll());
        QFile file(output);
        if (file.open(QIODevice::ReadOnly))
            child.output = QString::fromUtf8(file.readAll());
        return child;
    }

    static bool killed(const Child& child) { return child.status == QProcess::CrashExit && child.code == SIGKILL; }

    // The data folder the children start from: the library under the old passphrase, a setting,
    // the choice stored, the program's connection closed.
    void prepare() {
        QDir().mkpath(sourceIn(root));
        QSettings().setValue(QStringLiteral("data_dir"), sourceIn(root));
        QSettings().sync();
        folder = sourceIn(root);
        setUpLibrary();
        settled(AppSettingsFile::write(QJsonObject{{QStringLiteral("theme_mode"), QStringLiteral("dark")}}));
        scope_.reset();
        ActiveMasterKey::clear();
    }

    QJsonObject restartReport(Operation operation) {
        const Child child = runChild(operation == Operation::change ? QStringLiteral("restart-change")
                                                                    : QStringLiteral("restart-move"),
                                     {});
        EXPECT_EQ(child.status, QProcess::NormalExit) << child.log.toStdString();
        EXPECT_EQ(child.code, 0) << child.log.toStdString();
        return QJsonDocument::fromJson(child.output.toUtf8()).object();
    }

    // What a start and the next operation must show in every case.
    void expectWholeAndUnconfused(const QJsonObject& report, const QString& opener) {
        const QJsonObject first = report.value(QStringLiteral("first")).toObject();
        ASSERT_EQ(first.value(QStringLiteral("phase")).toInt(), int(EncryptionPhase::needsUnlock))
            << QJsonDocument(report).toJson().toStdString();
        EXPECT_EQ(first.value(QStringLiteral("opener")).toString(), opener);
        EXPECT_EQ(first.value(QStringLiteral("digest")).toString(), libraryDigest_) << "every map and node intact";
        EXPECT_EQ(first.value(QStringLiteral("theme")).toString(), "dark") << "the settings open under that key";
        const QJsonObject next = report.value(QStringLiteral("next")).toObject();
        EXPECT_EQ(next.value(QStringLiteral("digest")).toString(), libraryDigest_)
            << "the operation runs again and keeps everything: " << QJsonDocument(report).toJson().toStdString();
        EXPECT_EQ(next.value(QStringLiteral("theme")).toString(), "dark");
    }

    static std::string joined(const QJsonValue& value) { return strings(value).join(QStringLiteral(", ")).toStdString(); }
    static QStringList strings(const QJsonValue& value) {
        QStringList list;
        for (const QJsonValue& item : value.toArray())
            list.append(item.toString());
        return list;
    }
};

// ---- passphrase change ---------------------------------------------------------------------------

const KillPoint kChangePoints[] = {
    {"BeforeExport", "rekey.export", nullptr, false},
    {"BeforeCheckingTheCopy", "rekey.check", nullptr, false},
    {"BeforeBackingUpHeaderAndSettings", "rekey.backupCompanions", nullptr, false},
    {"WritingTheHeaderBackup", "write:crypto_header.json.rot.bak", nullptr, false},
    {"WritingTheSettingsBackup", "write:settings.enc.rot.bak", nullptr, false},
    {"BeforeMovingTheOldDatabaseAside", "rekey.moveOldAside", nullptr, false},
    {"WithTheOldDatabaseAside", "rekey.removeJournals", nullptr, false},
    {"BeforeMovingTheNewDatabaseIn", "rekey.moveNewIn", nullptr, false},
    {"BeforeWritingTheNewHeader", "change.commitHeader", nullptr, false},
    {"WritingTheNewHeader", "write:crypto_header.json", nullptr, false},
    {"AfterTheNewHeader", "change.writeSettings", nullptr, false},
    {"WritingTheNewSettings", "write:settings.enc", nullptr, false},
    {"AfterTheNewSettings", "change.reopen", nullptr, false},
    {"BeforeRemovingTheMarker", "finalize.marker", nullptr, false},
    {"AfterRemovingTheMarker", "finalize.backups", nullptr, true},
    // A second crash while the next start rolls the first one back.
    {"RollbackKilledRestoringTheHeader", "change.reopen", "rollback.header", false},
    {"RollbackKilledRestoringTheSettings", "change.reopen", "rollback.settings", false},
    {"RollbackKilledRestoringTheDatabase", "change.reopen", "rollback.database", false},
    {"RollbackKilledCleaningUp", "change.reopen", "rollback.cleanup", false},
};

class PassphraseChangeKillTest : public KillTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(PassphraseChangeKillTest, NextStartOpensEverythingUnderOnePassphrase) {
    prepare();
    const KillPoint& point = GetParam();
    const Child change = runChild(QStringLiteral("change"), QString::fromLatin1(point.step));
    ASSERT_TRUE(killed(change)) << "the kill point was never reached: " << change.log.toStdString();
    if (point.restartStep) {
        const Child restart = runChild(QStringLiteral("restart-change"), QString::fromLatin1(point.restartStep));
        ASSERT_TRUE(killed(restart)) << "the rollback step was never reached: " << restart.log.toStdString();
    }
    const QJsonObject report = restartReport(Operation::change);
    const QString opener = point.completed ? kNewPassphrase : kOldPassphrase;
    expectWholeAndUnconfused(report, opener);
    const QJsonArray statuses = report.value(QStringLiteral("first")).toObject().value(QStringLiteral("statuses")).toArray();
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses.at(point.completed ? 0 : 1).toInt(), int(UnlockStatus::wrongCredentials))
        << "the other passphrase is refused";
    EXPECT_EQ(report.value(QStringLiteral("next")).toObject().value(QStringLiteral("opener")).toString(),
              kThirdPassphrase);
    // Nothing of the interrupted change is left once the start is through; the change after it
    // leaves exactly the data files.
    for (const QString& name : strings(report.value(QStringLiteral("sourceAfterStart"))))
        EXPECT_TRUE(!name.contains(QLatin1String(".rot.bak")) && !name.contains(QLatin1String(".tmp")) &&
                    !name.contains(QLatin1String(".restoring")))
            << "left after the start: " << name.toStdString();
    EXPECT_EQ(joined(report.value(QStringLiteral("sourceAtEnd"))), "crypto_header.json, idealoom.db, settings.enc");
}

INSTANTIATE_TEST_SUITE_P(Steps, PassphraseChangeKillTest, ::testing::ValuesIn(kChangePoints),
                         [](const ::testing::TestParamInfo<KillPoint>& caseInfo) { return std::string(caseInfo.param.name); });

// ---- data-folder move ----------------------------------------------------------------------------

const KillPoint kMovePoints[] = {
    {"ProbingTheTarget", "relocate.probe", nullptr, false},
    {"CopyingTheDatabase", "relocate.copy:idealoom.db", nullptr, false},
    {"CopyingTheHeader", "relocate.copy:crypto_header.json", nullptr, false},
    {"CopyingTheSettings", "relocate.copy:settings.enc", nullptr, false},
    {"BeforeCheckingTheCopies", "relocate.verify", nullptr, false},
    {"BeforeWritingTheMoveRecord", "relocate.record", nullptr, false},
    {"PlacingTheHeader", "relocate.place:crypto_header.json", nullptr, false},
    {"PlacingTheSettings", "relocate.place:settings.enc", nullptr, false},
    {"PlacingTheDatabase", "relocate.place:idealoom.db", nullptr, false},
    {"EverythingPlacedChoiceNotStored", "relocate.beforeCleanup", nullptr, false},
    {"ChoiceStoredDeletingTheDatabase", "relocate.cleanup:idealoom.db", nullptr, true},
    {"ChoiceStoredDeletingTheHeader", "relocate.cleanup:crypto_header.json", nullptr, true},
    {"ChoiceStoredDeletingTheSettings", "relocate.cleanup:settings.enc", nullptr, true},
    {"OldFolderRecordGoneNewOneNot", "relocate.finish", nullptr, true},
};

class FolderMoveKillTest : public KillTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(FolderMoveKillTest, NextStartOpensEverythingInOneFolder) {
    prepare();
    const KillPoint& point = GetParam();
    const Child move = runChild(QStringLiteral("move"), QString::fromLatin1(point.step));
    ASSERT_TRUE(killed(move)) << "the kill point was never reached: " << move.log.toStdString();
    const QJsonObject report = restartReport(Operation::move);
    const QString source = sourceIn(root);
    const QString target = targetIn(root);
    EXPECT_EQ(report.value(QStringLiteral("folderInUse")).toString(), point.completed ? target : source);
    expectWholeAndUnconfused(report, kOldPassphrase);
    // The start clears what the move left in the folder not in use: no second library (with the
    // old key header) in the target, no staging folder, no probe file.
    const QString notInUse = QString::fromLatin1(point.completed ? "sourceAfterStart" : "targetAfterStart");
    EXPECT_EQ(joined(report.value(notInUse)), "") << "left by the interrupted move";
    if (!point.completed) {
        EXPECT_EQ(report.value(QStringLiteral("retryState")).toInt(), int(DatabaseMigrationDialog::State::success))
            << report.value(QStringLiteral("retryError")).toString().toStdString();
        EXPECT_FALSE(report.value(QStringLiteral("retrySwitched")).toBool())
            << "the retry moves the folder in use instead of switching to the copy an interrupted move left";
    }
    // Afterwards the target holds the data files alone and the source none of them.
    EXPECT_EQ(report.value(QStringLiteral("folderAfterNext")).toString(), target);
    EXPECT_EQ(joined(report.value(QStringLiteral("targetAtEnd"))), "crypto_header.json, idealoom.db, settings.enc");
    for (const QString& name : strings(report.value(QStringLiteral("sourceAtEnd"))))
        EXPECT_FALSE(QStringList({"idealoom.db", "crypto_header.json", "settings.enc"}).contains(name))
            << "still in the old folder: " << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Steps, FolderMoveKillTest, ::testing::ValuesIn(kMovePoints),
                         [](const ::testing::TestParamInfo<KillPoint>& caseInfo) { return std::string(caseInfo.param.name); });

// The start that finishes an interrupted move deletes only the old files still as they were
// copied: one used from the old folder since is kept.
TEST_F(KillTest, FinishingAnInterruptedMoveKeepsOldFilesChangedSince) {
    prepare();
    const Child move = runChild(QStringLiteral("move"), QStringLiteral("relocate.cleanup:idealoom.db"));
    ASSERT_TRUE(killed(move)) << move.log.toStdString();
    const QString database = QDir(sourceIn(root)).filePath(QStringLiteral("idealoom.db"));
    QFile touched(database);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    settled(DatabaseMigrationService::finishInterruptedMove(targetIn(root)));
    EXPECT_EQ(entriesOf(sourceIn(root)).join(u',').toStdString(), "idealoom.db");
    EXPECT_EQ(entriesOf(targetIn(root)).join(u',').toStdString(), "crypto_header.json,idealoom.db,settings.enc");
}

// The tables name every step the two operations take, so a new step cannot go untested.
TEST_F(KillTest, TablesNameEveryStepTheOperationsTake) {
    for (const Operation operation : {Operation::change, Operation::move}) {
        prepare();
        const Child child = runChild(operation == Operation::change ? QStringLiteral("change") : QStringLiteral("move"),
                                     {}, /*recordSteps=*/true);
        ASSERT_EQ(child.code, 0) << child.log.toStdString();
        std::set<std::string> taken;
        for (const QString& step : child.output.split(u'\n', Qt::SkipEmptyParts))
            taken.insert(step.toStdString());
        std::set<std::string> named;
        for (const KillPoint& point : operation == Operation::change ? std::span<const KillPoint>(kChangePoints)
                                                                     : std::span<const KillPoint>(kMovePoints))
            named.insert(point.step);
        EXPECT_EQ(taken, named);
        // A fresh folder for the second operation.
        QDir(sourceIn(root)).removeRecursively();
        QDir(targetIn(root)).removeRecursively();
    }
}

}  // namespace
}  // namespace idealoom::testing
