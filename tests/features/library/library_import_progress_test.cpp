#include <gtest/gtest.h>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <optional>

#include "document/layout/layout_materialiser.h"
#include "document/layout/node_metrics.h"
#include "document/layout_migration.h"
#include "features/library/map_import.h"
#include "library_fixture.h"
#include "parsers/freeplane_parser.h"
#include "support/generated_mm.h"
#include "support/screenshot.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::awaitTask;
using testing::drainEvents;
using testing::LibraryWindowTest;
using testing::sampleMap;

using testing::q;

// A Freeplane file of `count` nodes, four children per node, so that the save takes several slices.
QByteArray generatedMm(int count) {
    return testing::fourChildrenMm(count, [](int i) {
        QByteArray node = testing::mmNodeTag("Idea " + QByteArray::number(i), i);
        if (i % 40 == 1)
            node += "<arrowlink DESTINATION=\"ID_" + QByteArray::number(i / 2) + "\"/>";
        return node;
    });
}

constexpr int fileNodes = 3000;

class ImportProgressTest : public LibraryWindowTest {
protected:
    void SetUp() override {
        LibraryWindowTest::SetUp();
        save(sampleMap(q("kept"), q("Keep me"), LocalDateTime::fromSecsSinceEpoch(1'700'000'000),
                       SourceFormat::native, 2));
        QFile file(folder.filePath(q("large.mm")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(generatedMm(fileNodes));
        path = file.fileName();
    }

    // Starts the import and calls `whileSaving` once, the first time some but not all nodes are
    // saved. The import waits meanwhile (the call comes from within it), so what the screen shows
    // then is steady; the event loop runs first, so the screen has laid itself out.
    void importPausingOnce(const std::function<void()>& whileSaving) {
        bool called = false;
        platform::Subscription watching =
            importActivity().watch(window.get(), [&](const ImportActivity& activity) {
                if (called || activity.stage != ImportActivity::Stage::saving || activity.savedNodes == 0 ||
                    activity.savedNodes >= activity.totalNodes)
                    return;
                called = true;
                drainEvents();
                whileSaving();
            });
        dialogs->openAnswer = path;
        click(q("btn_import"));
        ASSERT_TRUE(settle([&] { return !noticeText().isEmpty() && !importActivity().value().running(); }));
        EXPECT_TRUE(called);
    }

    // Nothing of the file is stored: the library holds what it held before, and no row of any
    // map table belongs to another map.
    void expectNothingOfTheFile() {
        EXPECT_EQ(storedTitles(), QStringList{q("Keep me")});
        for (const char* table : {"sheets", "nodes", "edges", "named_styles", "boundaries"})
            EXPECT_EQ(count(q(table), q("map_id <> 'kept'")), 0) << table;
        EXPECT_EQ(count(q("nodes")), 3);
    }

    QString progressText() const { return find<QLabel>(q("import_progress_text"))->text(); }

    QString path;
};

TEST_F(ImportProgressTest, ShowsTheNodeCountRefusesASecondImportAndListsTheMapWhenDone) {
    openLibrary();
    QWidget* panel = find(q("import_progress"));
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    importPausingOnce([&] {
        EXPECT_TRUE(panel->isVisible());
        const ImportActivity& activity = importActivity().value();
        EXPECT_EQ(progressText(),
                  q("Saving %1 of 3,000 nodes")
                      .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(activity.savedNodes)));
        auto* bar = find<QProgressBar>(q("import_progress_bar"));
        EXPECT_EQ(bar->value(), static_cast<int>(activity.savedNodes * 1000 / fileNodes));
        EXPECT_TRUE(find(q("import_cancel"))->isEnabled());
        // One import at a time: the import button does nothing now.
        EXPECT_FALSE(find(q("btn_import"))->isEnabled());
        click(q("btn_import"));
        EXPECT_EQ(dialogs->openRequests.size(), 1);
    });
    EXPECT_EQ(noticeText(), q("Imported \"Idea 0\""));
    EXPECT_EQ(count(q("nodes")), 3 + fileNodes);
    EXPECT_EQ(count(q("edges")), fileNodes / 40);
    EXPECT_EQ(count(q("nodes"), q("map_id <> 'kept' AND position_x IS NULL")), 1)
        << "only the root lacks a position";
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(find(q("btn_import"))->isEnabled());
    ASSERT_TRUE(settle([this] { return cards().size() == 2; }));
    QStringList titles;
    for (MapCard* shown : cards()) titles.append(shown->findChild<QLabel*>(q("map_card_title"))->text());
    EXPECT_TRUE(titles.contains(q("Idea 0"))) << titles.join(u',').toStdString();
}

// While the import's transaction holds the database, nothing on the interface thread may reach
// for it: each map action says why it waits instead of freezing the window until the commit.
TEST_F(ImportProgressTest, MapActionsWaitForTheImportAndSayWhy) {
    const QString held =
        q("The import is still being saved; maps can be opened and changed again once it is done");
    openLibrary();
    importPausingOnce([&] {
        for (const char* name : {"btn_new_map", "btn_template", "empty_state_use_template"}) {
            QWidget* button = find(q(name));
            ASSERT_NE(button, nullptr) << name;
            EXPECT_FALSE(button->isEnabled()) << name;
            EXPECT_EQ(button->toolTip(), held) << name;
        }
        clickWidget(card(q("kept")));
        EXPECT_EQ(noticeText(), held);
        EXPECT_EQ(navigator->depth(), 1) << "the map is not opened";
        for (const char* value : {"rename", "delete", "export"}) {
            dismissNotice();
            chooseFromMenu(q("kept"), q(value));
            EXPECT_EQ(noticeText(), held) << value;
            EXPECT_FALSE(overlayOpen(q("map_name_dialog"))) << value;
            EXPECT_EQ(find(q("export_dialog")), nullptr) << value;
        }
        dismissNotice();
        EXPECT_TRUE(importActivity().value().running());
    });
    EXPECT_EQ(noticeText(), q("Imported \"Idea 0\""));
    EXPECT_EQ(storedTitles().size(), 2) << "nothing was renamed or deleted meanwhile";
    EXPECT_TRUE(find(q("btn_new_map"))->isEnabled());
    EXPECT_TRUE(find(q("btn_template"))->isEnabled());
    EXPECT_EQ(find(q("btn_template"))->toolTip(), q("Start from a template"));
    ASSERT_TRUE(settle([this] { return cards().size() == 2; }));
    for (MapCard* shown : cards()) {
        if (shown->objectName() == q("map_card_kept"))
            clickWidget(shown);
    }
    EXPECT_EQ(navigator->depth(), 2) << "once the import is done, the map opens";
}

// The import leaves nothing for the position check after the next unlock, which would otherwise
// read the whole imported map to find that out; the map is checked again once it changes.
TEST_F(ImportProgressTest, TheNextPositionCheckLoadsNoImportedMap) {
    const NodeMetrics metrics(QApplication::font());
    const PositionCheckStore store = PositionCheckStore::settingsFile();
    awaitTask(migrateMissingNodePositions(db(), metrics, store));
    openLibrary();
    dialogs->openAnswer = path;
    click(q("btn_import"));
    ASSERT_TRUE(settle([&] { return !noticeText().isEmpty() && !importActivity().value().running(); }));
    ASSERT_EQ(noticeText(), q("Imported \"Idea 0\""));

    EXPECT_EQ(awaitTask(migrateMissingNodePositions(db(), metrics, store)), 0);
    EXPECT_EQ(layout_migration_testing::mapsLoadedByLastRun(), 0);
    awaitTask(db().customStatement(q("UPDATE nodes SET position_x = NULL WHERE node_text = 'Idea 5'")));
    EXPECT_EQ(awaitTask(migrateMissingNodePositions(db(), metrics, store)), 1);
    EXPECT_EQ(layout_migration_testing::mapsLoadedByLastRun(), 1);
}

// A node of each kind of text, wrapped or not, plain or rich, with what sits beside the text.
QByteArray mixedMm(int count) {
    const std::vector<QByteArray> texts = {
        "TEXT=\"Short\"",
        "TEXT=\"A sentence long enough to wrap onto a second line and then onto a third one\"",
        "TEXT=\"First line&#10;second line\"",
        "TEXT=\"An_unbreakable_word_that_runs_far_past_the_right_edge_of_its_box\"",
        "TEXT=\"\xe6\x80\x9d\xe8\x80\x83\xe3\x81\xae\xe6\x95\xb4\xe7\x90\x86\xe3\x81\xa8\xe8\xa8"
        "\x88\xe7\x94\xbb\xe3\x81\xae\xe7\xab\x8b\xe3\x81\xa6\xe6\x96\xb9\"",
        "TEXT=\"Plans \xf0\x9f\x9a\x80 and ideas \xf0\x9f\x92\xa1 together\"",
        "TEXT=\"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d, \xd9\x85\xd8\xb1"
        "\xd8\xad\xd8\xa8\xd8\xa7\"",
        "",
    };
    const std::vector<QByteArray> besides = {
        "",
        "<font NAME=\"SansSerif\" SIZE=\"18\" BOLD=\"true\" ITALIC=\"true\"/><icon BUILTIN=\"idea\"/>",
        "<richcontent TYPE=\"NOTE\"><html><body><p>A note</p></body></html></richcontent>",
        "<richcontent TYPE=\"DETAILS\"><html><body><p>Details that run over two lines of the "
        "preview below the text</p></body></html></richcontent>",
        "<richcontent TYPE=\"NODE\"><html><body><p>Rich <b>bold</b> text</p></body></html></richcontent>",
    };
    return testing::fourChildrenMm(count, [&](int i) {
        const auto at = static_cast<std::size_t>(i);
        return "<node " + texts[at % texts.size()] + " ID=\"ID_" + QByteArray::number(i) + "\">" +
               besides[(at / texts.size()) % besides.size()];
    });
}

// The boxes measured while the file is read place every node where the layout of the whole map
// places it; the rows keep the order of the file's nodes.
TEST_F(ImportProgressTest, PlacesEveryNodeAsTheLayoutOfTheWholeMapDoes) {
    const QByteArray bytes = mixedMm(700);
    QFile file(folder.filePath(q("mixed.mm")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    openLibrary();
    dialogs->openAnswer = file.fileName();
    click(q("btn_import"));
    ASSERT_TRUE(settle([&] { return !noticeText().isEmpty() && !importActivity().value().running(); }));

    const MindMap placed = withMaterialisedPositions(FreeplaneParser::parseNow(bytes, q("mixed.mm")),
                                                     NodeMetrics(QApplication::font()));
    const std::vector<SqlRow> rows = awaitTask(db().customSelect(
        q("SELECT position_x, position_y FROM nodes WHERE map_id <> 'kept' ORDER BY rowid")));
    std::vector<std::pair<double, double>> stored;
    for (const SqlRow& row : rows) stored.emplace_back(row.at(0).toReal(), row.at(1).toReal());
    std::vector<std::pair<double, double>> expected;
    for (const MindMapNode& node : placed.nodes())
        expected.emplace_back(node.positionX().value_or(0), node.positionY().value_or(0));
    ASSERT_EQ(stored.size(), expected.size());
    for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], expected[i]) << i;
}

TEST_F(ImportProgressTest, TimersRunWhileTheSaveIsUnderWay) {
    openLibrary();
    std::optional<ImportActivity> whenFired;
    importPausingOnce([&] {
        // The commit waits until the interface is done with the report being shown now, so
        // this timer fires while the save is still under way.
        QTimer::singleShot(0, window.get(), [&] { whenFired = importActivity().value(); });
        EXPECT_TRUE(settle([&] { return whenFired.has_value(); }));
        EXPECT_TRUE(importActivity().value().running());
    });
    ASSERT_TRUE(whenFired);
    EXPECT_EQ(whenFired->stage, ImportActivity::Stage::saving);
    EXPECT_GT(whenFired->savedNodes, 0);
    EXPECT_EQ(noticeText(), q("Imported \"Idea 0\""));
    EXPECT_EQ(count(q("nodes")), 3 + fileNodes);
    EXPECT_EQ(storedTitles().size(), 2);
}

class ImportCancelTest : public ImportProgressTest,
                         public ::testing::WithParamInterface<platform::Brightness> {};

TEST_P(ImportCancelTest, CancelWhileSavingLeavesNoMap) {
    const bool dark = GetParam() == platform::Brightness::dark;
    useTheme(GetParam());
    openLibrary();
    importPausingOnce([&] {
        QWidget* panel = find(q("import_progress"));
        const QString shot =
            testing::saveScreenshot(window.get(), q("library_import_progress_") + q(dark ? "dark" : "light"));
        EXPECT_FALSE(shot.isEmpty());
        EXPECT_GT(panel->height(), 20);
        EXPECT_GT(find(q("import_progress_bar"))->width(), 200);
        EXPECT_TRUE(progressText().startsWith(q("Saving "))) << progressText().toStdString();
        EXPECT_EQ(testing::meanLightness(window.get()) < 0.5, dark);
        click(q("import_cancel"));
    });
    EXPECT_EQ(noticeText(), q("Import cancelled"));
    expectNothingOfTheFile();
    EXPECT_FALSE(find(q("import_progress"))->isVisible());
    EXPECT_TRUE(find(q("btn_import"))->isEnabled());
    // The library stays as it was, and a later import goes through.
    dismissNotice();
    dialogs->openAnswer = path;
    click(q("btn_import"));
    ASSERT_TRUE(settle([this] { return !noticeText().isEmpty(); }));
    EXPECT_EQ(noticeText(), q("Imported \"Idea 0\""));
    EXPECT_EQ(count(q("nodes")), 3 + fileNodes);
}

INSTANTIATE_TEST_SUITE_P(Looks, ImportCancelTest,
                         ::testing::Values(platform::Brightness::light, platform::Brightness::dark),
                         [](const auto& caseInfo) {
                             return std::string(caseInfo.param == platform::Brightness::dark ? "dark"
                                                                                             : "light");
                         });

TEST_F(ImportProgressTest, AFailureMidSaveLeavesNoMapAndSaysWhy) {
    openLibrary();
    // A fault device in the real database: the disk fills up after a thousand nodes.
    awaitTask(db().customStatement(
        q("CREATE TRIGGER fail_later BEFORE INSERT ON nodes WHEN "
          "(SELECT COUNT(*) FROM nodes) >= 1000 BEGIN SELECT RAISE(ABORT, 'disk is full'); END")));
    dialogs->openAnswer = path;
    click(q("btn_import"));
    ASSERT_TRUE(settle([&] { return !noticeText().isEmpty() && !importActivity().value().running(); }));
    EXPECT_TRUE(noticeText().startsWith(q("Import failed: \"large.mm\": "))) << noticeText().toStdString();
    EXPECT_TRUE(noticeText().contains(q("disk is full"))) << noticeText().toStdString();
    expectNothingOfTheFile();
    EXPECT_EQ(cards().size(), 1);
}

// A file of many more batches than are built ahead of the writer, so that the rows are still
// being built when the save ends early.
enum class EarlyEnd { cancel, writeFailure };

class ImportEndsWhileRowsAreBuiltTest : public ImportProgressTest,
                                        public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(ImportEndsWhileRowsAreBuiltTest, LeavesNoMapAndSaysWhy) {
    QFile file(folder.filePath(q("larger.mm")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(generatedMm(12 * fileNodes));
    file.close();
    path = file.fileName();
    openLibrary();
    if (GetParam() == EarlyEnd::cancel) {
        importPausingOnce([&] {
            EXPECT_LT(importActivity().value().savedNodes, 4 * fileNodes);
            click(q("import_cancel"));
        });
        EXPECT_EQ(noticeText(), q("Import cancelled"));
    } else {
        awaitTask(db().customStatement(
            q("CREATE TRIGGER fail_later BEFORE INSERT ON nodes WHEN "
              "(SELECT COUNT(*) FROM nodes) >= 1000 BEGIN SELECT RAISE(ABORT, 'disk is full'); END")));
        dialogs->openAnswer = path;
        click(q("btn_import"));
        ASSERT_TRUE(settle([&] { return !noticeText().isEmpty() && !importActivity().value().running(); }));
        EXPECT_TRUE(noticeText().contains(q("disk is full"))) << noticeText().toStdString();
    }
    expectNothingOfTheFile();
    EXPECT_FALSE(importActivity().value().running());
    EXPECT_TRUE(find(q("btn_import"))->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Ends, ImportEndsWhileRowsAreBuiltTest,
                         ::testing::Values(EarlyEnd::cancel, EarlyEnd::writeFailure),
                         [](const auto& caseInfo) {
                             return std::string(caseInfo.param == EarlyEnd::cancel ? "cancel"
                                                                                   : "writeFailure");
                         });

}  // namespace
}  // namespace idealoom
