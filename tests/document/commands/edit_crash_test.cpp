// A rename of the root that re-places the whole sheet, with the program killed (SIGKILL, as a
// power cut would) at each point of its writes: while the sheet is placed on the worker, after
// the row with the positions queued, in the middle of the positions and after them. Started
// again, the map must load with the row renamed and the positions either all as they were or all
// as the rename placed them, never a mix. An edit made while the positions are being stored, or
// while they are still being placed (built from the map as it was before), with the kill right
// after it, must be there too.

#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <csignal>

#include "document/commands/batch_command.h"
#include "document/commands/command_stack.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/reflow_group_command.h"
#include "document/load_mind_map.h"
#include "editor_database_fixture.h"
#include "support/child_test_process.h"

namespace idealoom {
namespace {

// The child has no arguments of its own, so folder, kill point and report path reach it through
// the environment. The batch tests further down reuse the folder and output names but pass their
// kill point under a separate one.
const char* const crashFolderVariable = "IDEALOOM_EDIT_CRASH_FOLDER";
// placing, placing-edit, row, slice, edit or written
const char* const crashPointVariable = "IDEALOOM_EDIT_CRASH_AT";
const char* const crashOutputVariable = "IDEALOOM_EDIT_CRASH_OUTPUT";
// The root plus n1 to n5999. The count has to stay large enough that the placement goes to the
// worker and the positions take more than one slice; the tests assert both, so a smaller sheet
// fails them.
constexpr int crashSheetNodes = 6000;
const QString renamedRoot = QStringLiteral("A root whose name is now a great deal longer than before");
// n5999, the last node seeded. Its parent is n749, as (5999 - 1) / 8 = 749, and no node has it as
// parent, so it is a leaf.
const QString crashEditedLeaf = QStringLiteral("n%1").arg(crashSheetNodes - 1);
const QString crashLeafText = QStringLiteral("Renamed while the places were being stored");

// Runs only as the child of the tests below: the rename in the folder they prepared, then the kill.
TEST(EditCrashChild, Run) {
    const QString point = qEnvironmentVariable(crashPointVariable);
    // A plain run of the whole test program reaches this test too; without the skip it would go on
    // to kill that run.
    if (point.isEmpty())
        GTEST_SKIP() << "runs only as the child process of the edit crash tests";
    // This is a new process, so the key set by the parent's fixture is not here. It must be the
    // same key, or the parent's database could not be read.
    ActiveMasterKey::set(testing::testKey());
    AppDatabase::Options options;
    options.dataDirectory = [path = qEnvironmentVariable(crashFolderVariable)] { return path; };
    auto db = std::make_shared<AppDatabase>(std::move(options));
    const MindMap map = testing::waitForOutcome(loadMindMap(*db, QStringLiteral("map-1"))).value.value();
    const QString root = map.sheets().front().rootNodeId();
    std::optional<MindMapNode> rootNode;
    for (const MindMapNode& node : map.nodes()) {
        if (node.id() == root)
            rootNode = node;
    }
    ASSERT_TRUE(rootNode);
    // The layout is made from the nodes as stored, before the rename. The leaf renames further
    // down pass no layout.
    auto rename = std::make_shared<RenameNodeCommand>(
        db, *rootNode, renamedRoot,
        SheetLayout(map.nodesForSheet(QStringLiteral("sheet-1")), root, NodeMetrics(QApplication::font())));
    CommandStack history;
    history.push(rename);
    ASSERT_TRUE(rename->heldReflow());
    // Also guards the "placing" kill point: if the placement had already ended here, that kill
    // would test a later moment than its name says.
    ASSERT_TRUE(rename->heldReflow()->placing()) << "a group this large is placed on the worker";
    QElapsedTimer waited;
    waited.start();
    if (point == QLatin1String("placing-edit")) {
        // Built from the map as the window still holds it, before the placement came back.
        const auto leaf = std::find_if(map.nodes().begin(), map.nodes().end(),
                                       [](const MindMapNode& node) { return node.id() == crashEditedLeaf; });
        ASSERT_NE(leaf, map.nodes().end());
        // The leaf comes from the map loaded before the rename, so it carries its old place. The
        // push has to bring the running placement to its end first, which the next line checks;
        // otherwise the kill could come with the edit stored and the placement still open.
        history.push(std::make_shared<RenameNodeCommand>(db, *leaf, crashLeafText));
        ASSERT_FALSE(rename->heldReflow()->placing()) << "the edit waited for the placement";
    } else if (point != QLatin1String("placing")) {
        // No event loop runs in a test, so events are pumped by hand for the worker's result to
        // arrive. The timer started once after the push serves this wait and the ones below, which
        // keeps their sum near 30 s and under the 60 s the parent allows.
        while (rename->heldReflow()->placing() && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const std::size_t moved = rename->heldReflow()->changes().size();
    // The starting count for the slice wait. It is read before events are pumped again, since a
    // slice run in between would lower it unnoticed.
    const std::size_t queued = db->nodes().queuedPositionCount();
    if (point == QLatin1String("slice") || point == QLatin1String("edit")) {
        // Ends at the first change of the count, so at least one slice has run while, on a sheet
        // this large, others are still waiting.
        while (db->nodes().queuedPositionCount() == queued && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } else if (point == QLatin1String("written")) {
        while (db->nodes().hasQueuedPositions() && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Read before the "edit" push, which may itself change the queue. The parent's check that the
    // edit came in the middle of the positions rests on this earlier value.
    const std::size_t left = db->nodes().queuedPositionCount();
    if (point == QLatin1String("edit")) {
        // As the window holds it now: at the place the root's rename gave it.
        const MindMap placed =
            testing::waitForOutcome(loadMindMap(*db, QStringLiteral("map-1"))).value.value();
        const auto leaf = std::find_if(placed.nodes().begin(), placed.nodes().end(),
                                       [](const MindMapNode& node) { return node.id() == crashEditedLeaf; });
        ASSERT_NE(leaf, placed.nodes().end());
        history.push(std::make_shared<RenameNodeCommand>(db, *leaf, crashLeafText));
    }
    // Three numbers parted by spaces: positions the rename changes, positions queued, and
    // positions still queued at the kill point.
    QFile report(qEnvironmentVariable(crashOutputVariable));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write(QByteArray::number(qulonglong(moved)) + ' ' + QByteArray::number(qulonglong(queued)) + ' ' +
                 QByteArray::number(qulonglong(left)));
    // SIGKILL runs no destructors and flushes no buffers of the process, so the report must be
    // closed before the kill or the parent could find it empty.
    report.close();
    ::kill(::getpid(), SIGKILL);
}

// A bushy sheet: eight children a node, stored at places the root's rename moves.
class EditCrashTest : public testing::EditorDatabaseTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Columns of 700 nodes, 200 apart, with rows 30 apart. n1 lies at (200, 30), n700 starts the
    // second column at (400, 0), and n5999 lies at (1800, 11970).
    std::vector<testing::SeedNode> seedNodes() const override {
        std::vector<testing::SeedNode> nodes{{rootId, std::nullopt, 0, 0}};
        for (int i = 1; i < crashSheetNodes; ++i) {
            // The first eight hang on the root, because (i - 1) / 8 would give them the parent n0,
            // which does not exist. From there on n9 to n16 belong to n1, n17 to n24 to n2, and so
            // on.
            const QString parent = i <= 8 ? rootId : QStringLiteral("n%1").arg((i - 1) / 8);
            nodes.push_back({QStringLiteral("n%1").arg(i), parent, 200.0 * (1 + i / 700), 30.0 * (i % 700)});
        }
        return nodes;
    }

    // Reads the table itself and not the loaded map, so the comparison is between stored values.
    // Exact comparison of the doubles is right here, as an untouched row gives back the same
    // number.
    std::map<QString, std::pair<double, double>> storedPlaces() const {
        std::map<QString, std::pair<double, double>> places;
        for (const SqlRow& row :
             finishNow(db->customSelect(QStringLiteral("SELECT id, position_x, position_y FROM nodes"))))
            places[row.at(0).toText()] = {row.at(1).toReal(), row.at(2).toReal()};
        return places;
    }
};

// The parent half: it notes the stored places, lets the child rename and die in the same folder,
// then opens the database again and compares. The child's counts tell it how many places a
// complete rename changes.
TEST_P(EditCrashTest, LeavesTheRowAndAllOrNoneOfThePositions) {
    const std::string point = GetParam();
    const auto before = storedPlaces();
    // Lets go of the fixture's database before the child opens the same folder.
    db.reset();

    QProcess child;
    QProcessEnvironment environment = ::testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(crashFolderVariable), folder.path());
    environment.insert(QString::fromLatin1(crashPointVariable), QString::fromStdString(point));
    const QString output = folder.filePath(QStringLiteral("crash-report"));
    environment.insert(QString::fromLatin1(crashOutputVariable), output);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same test program again, limited to the child test. Its output is merged into
    // one channel so that the assertions below can show why it failed.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=EditCrashChild.Run")});
    ASSERT_TRUE(child.waitForFinished(60000)) << "the child did not finish";
    const QString log = QString::fromUtf8(child.readAll());
    // A failed assertion in the child ends it with an ordinary exit, so a crash exit means it got
    // past its own checks or died unexpectedly. In the second case the report is missing, which
    // the open below catches.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << log.toStdString();
    QFile report(output);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << log.toStdString();
    const QList<QByteArray> counts = report.readAll().split(' ');
    ASSERT_EQ(counts.size(), 3);
    const qulonglong moved = counts[0].toULongLong();
    const qulonglong queued = counts[1].toULongLong();
    const qulonglong left = counts[2].toULongLong();
    // "placing" is left out because its placement was still on the worker when the count was read.
    // For the others more than 3000 moves are required, so that all-or-none is tested on a large
    // set.
    if (point != "placing") {
        ASSERT_GT(moved, qulonglong(crashSheetNodes / 2));
    }
    if (point == "slice" || point == "edit") {
        ASSERT_TRUE(left > 0 && left < queued) << "killed or edited in the middle of the positions";
    }

    // The first opening after the kill, so whatever the interrupted writes left behind is dealt
    // with here, before the map is loaded and checked.
    db = makeDatabase();
    reload();
    EXPECT_EQ(node(rootId).text(), renamedRoot);
    if (point == "edit" || point == "placing-edit") {
        EXPECT_EQ(node(crashEditedLeaf).text().toStdString(), crashLeafText.toStdString());
    }
    const auto after = storedPlaces();
    ASSERT_EQ(after.size(), before.size());
    qulonglong changed = 0;
    for (const auto& [id, place] : after) changed += place != before.at(id) ? 1 : 0;
    // Counts places that differ from before, so it relies on the rename listing just the nodes
    // whose place really changes. With 5000 moves, 0 or 5000 passes and 1200 is a mix. "row",
    // "slice" and both edit points accept either outcome; "placing" and "written" are narrowed
    // below.
    EXPECT_TRUE(changed == 0 || changed == moved) << changed << " of " << moved << " moved";
    if (point == "placing") {
        EXPECT_EQ(changed, 0u);
    }
    if (point == "written") {
        EXPECT_EQ(changed, moved);
    }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, EditCrashTest,
                         ::testing::Values("placing", "placing-edit", "row", "slice", "edit", "written"),
                         [](const auto& caseInfo) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter name, so "placing-edit" becomes "placing_edit".
                             std::string name = caseInfo.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A batch renaming every leaf, killed while its slices run, once they are written, or right after
// an edit made while they ran: the map keeps all of the batch or none of it, and the edit after it.
// The same for the batch's undo and its redo ("undo-slice"), each after the runs before it were
// written.
const char* const batchCrashVariable = "IDEALOOM_BATCH_CRASH_AT";
// Seeded texts begin with "Text of", so counting the rows with this text counts just the renames
// of the batch that are in force.
const QString batchLeafText = QStringLiteral("Renamed by the batch");

TEST(BatchCrashChild, Run) {
    const QString point = qEnvironmentVariable(batchCrashVariable);
    if (point.isEmpty())
        GTEST_SKIP() << "runs only as the child process of the batch crash tests";
    ActiveMasterKey::set(testing::testKey());
    AppDatabase::Options options;
    options.dataDirectory = [path = qEnvironmentVariable(crashFolderVariable)] { return path; };
    auto db = std::make_shared<AppDatabase>(std::move(options));
    const MindMap map = testing::waitForOutcome(loadMindMap(*db, QStringLiteral("map-1"))).value.value();
    auto steps = std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>();
    for (const MindMapNode& node : map.nodes()) {
        // Leaves out the root, which has no parent, and n5999, which is kept for the later edit.
        // That makes 6000 - 2 = 5998 steps, the number the parent expects.
        if (node.id() != crashEditedLeaf && node.parentId())
            steps->push_back(std::make_shared<RenameNodeCommand>(db, node, batchLeafText));
    }
    // Each call has its own 30 s. On a timeout it returns false, so the assertion ends the child
    // without a kill and the parent reports it.
    const auto allWritten = [&db] {
        QElapsedTimer waited;
        waited.start();
        while (db->nodes().hasQueuedWrites() && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return !db->nodes().hasQueuedWrites();
    };
    // "undo-slice" gives run "undo" and at "slice". A point without a dash, such as "edit", gives
    // an empty run and the whole word as at.
    const QString run = point.contains(u'-') ? point.section(u'-', 0, 0) : QString();
    const QString at = point.section(u'-', -1);
    CommandStack history;
    // Read before the push, so that a slice written from then on shows as a higher mark.
    quint64 mark = db->nodes().rowMark();
    history.push(std::make_shared<BatchCommand>(steps, QStringLiteral("Rename the leaves")));
    if (run == QLatin1String("undo") || run == QLatin1String("redo")) {
        ASSERT_TRUE(allWritten());
        // The finished run has raised the mark. Without a new reading the slice wait below would
        // end at once, before the undo had written a slice; the redo needs the same.
        mark = db->nodes().rowMark();
        history.undo();
    }
    if (run == QLatin1String("redo")) {
        ASSERT_TRUE(allWritten());
        mark = db->nodes().rowMark();
        history.redo();
    }
    QElapsedTimer waited;
    waited.start();
    if (at == QLatin1String("written")) {
        ASSERT_TRUE(allWritten());
    } else {
        while (db->nodes().rowMark() == mark && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Writes must still be queued, or the kill would come after the run and not amid it. The
        // next check catches a wait that timed out with no slice written.
        ASSERT_TRUE(db->nodes().hasQueuedWrites()) << "one slice wrote the whole batch";
        ASSERT_GT(db->nodes().rowMark(), mark);
    }
    if (point == QLatin1String("edit")) {
        const auto leaf = std::find_if(map.nodes().begin(), map.nodes().end(),
                                       [](const MindMapNode& node) { return node.id() == crashEditedLeaf; });
        ASSERT_NE(leaf, map.nodes().end());
        // The push has to write the rest of the batch before it returns. The parent relies on
        // that: after "edit" it expects the complete batch as well as the edit.
        history.push(std::make_shared<RenameNodeCommand>(db, *leaf, crashLeafText));
        ASSERT_FALSE(db->nodes().hasQueuedWrites()) << "the edit waited for the batch";
    }
    QFile report(qEnvironmentVariable(crashOutputVariable));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write(QByteArray::number(qulonglong(steps->size())));
    report.close();
    ::kill(::getpid(), SIGKILL);
}

// Takes over the large sheet. A class of its own keeps the kill points apart, since GoogleTest
// runs each TEST_P of a suite with all values given to that suite.
class BatchCrashTest : public EditCrashTest {};

TEST_P(BatchCrashTest, LeavesAllOrNoneOfTheBatchAndTheEditAfterIt) {
    const std::string point = GetParam();
    db.reset();
    QProcess child;
    QProcessEnvironment environment = ::testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(crashFolderVariable), folder.path());
    environment.insert(QString::fromLatin1(batchCrashVariable), QString::fromStdString(point));
    const QString output = folder.filePath(QStringLiteral("crash-report"));
    environment.insert(QString::fromLatin1(crashOutputVariable), output);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=BatchCrashChild.Run")});
    ASSERT_TRUE(child.waitForFinished(60000)) << "the child did not finish";
    const QString log = QString::fromUtf8(child.readAll());
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << log.toStdString();
    QFile report(output);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << log.toStdString();
    const qulonglong steps = report.readAll().toULongLong();
    ASSERT_EQ(steps, qulonglong(crashSheetNodes - 2));

    db = makeDatabase();
    const std::vector<SqlRow> renamed = finishNow(db->customSelect(
        QStringLiteral("SELECT count(*) FROM nodes WHERE node_text = ?"), {SqlValue(batchLeafText)}));
    const qulonglong count = qulonglong(renamed.front().at(0).toInteger());
    // The batch is there when its last run (an undo takes it away) was written.
    const bool undone = point.rfind("undo", 0) == 0;
    const bool lastRunWritten = point.find("slice") == std::string::npos;
    // The two flags differ when the batch must be there. "undo-slice" is false and true: the undo
    // did not finish, so all 5998 renames stay. "undo-written" is true and true, so none is left.
    // "slice" and "redo-slice" are false and false, also none; "redo-written" is true and false,
    // all.
    if (lastRunWritten != undone) {
        EXPECT_EQ(count, steps) << "a kill amid the run left part of it";
    } else {
        EXPECT_EQ(count, 0u) << "a kill amid the run left part of it";
    }
    if (point == "edit") {
        reload();
        EXPECT_EQ(node(crashEditedLeaf).text().toStdString(), crashLeafText.toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, BatchCrashTest,
                         ::testing::Values("slice", "edit", "written", "undo-slice", "undo-written",
                                           "redo-slice", "redo-written"),
                         [](const auto& caseInfo) {
                             std::string name = caseInfo.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace idealoom
