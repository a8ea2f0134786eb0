/*
 * Runs the node actions against the seeded map and checks what they leave behind: the stored row,
 * the undo step, the host's selection and the cached map. The usual path is start, which stops at
 * the dialog, then an answer and a press of a button, then finish; a dump of the tables taken
 * beforehand is compared after a cancel or an undo. Several tests delete the canvas while a dialog
 * waits, because the action then resumes without a widget and must change nothing. The last
 * fixtures swap the log folder or the plugin registry and reset them afterwards.
 */
#include "features/map_view/actions/node_actions.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QUuid>
#include <QPushButton>
#include <gtest/gtest.h>

#include "core/logging/logger.h"
#include "platform/plugins/plugin_registry.h"
#include "features/editor/inline_style_editor.h"
#include "features/map_view/actions/node_actions_fixture.h"

namespace idealoom {
namespace {

using testing::dumpTables;
using testing::TableDump;

// Puts text into the open dialog's field as a user would leave it: plain fields are replaced,
// rich editors emptied and typed into.
void fillField(QWidget* window, const QString& field, const QString& text) {
    QWidget* widget = window->findChild<QWidget*>(field);
    ASSERT_NE(widget, nullptr) << field.toStdString();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        plain->setPlainText(text);
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setText(text);
    } else if (auto* rich = qobject_cast<InlineStyleEditor*>(widget)) {
        // Typing goes through key events, so the editor's own handling makes the paragraph that is
        // stored later; an empty answer stops after the deletion.
        rich->textEdit()->selectAll();
        QTest::keyClick(rich->textEdit(), Qt::Key_Delete);
        QTest::keyClicks(rich->textEdit(), text);
    } else {
        FAIL() << "unknown field " << field.toStdString();
    }
}

using Action = std::function<QCoro::Task<void>(NodeActionHost*, MindMapNode)>;

struct EditCase {
    const char* name;
    Action action;
    const char* nodeId;
    const char* field;
    const char* answer;
    const char* column;
    std::optional<QString> stored;  // none: NULL
    const char* description;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// Goes through the program's own writer, so the expected text agrees with the stored one in
// spacing and key order. A list of pairs, not a map, keeps repeated keys such as colour and their
// order.
QString attributesJson(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    std::vector<NodeAttribute> list;
    for (const auto& [key, value] : pairs)
        list.emplace_back(QString::fromUtf8(key), QString::fromUtf8(value));
    return NodeAttribute::listToJsonText(ModelList<NodeAttribute>(std::move(list)));
}

const std::vector<EditCase>& editCases() {
    // The tags answer yields a, b, b, c, a between its commas and line breaks; blanks and repeats
    // are dropped, which leaves a, b, c. Attributes keep repeats, so colour stays twice; "size
    // :" and "plain" get an empty value, and ":x" is dropped for want of a key. An emptied node
    // text is stored as "", while an emptied note, detail or link becomes NULL.
    static const std::vector<EditCase> cases{
        {"RenameToEmpty", editNode, "node-a", "edit_node_field", "", "node_text", QString(""), "Rename node"},
        {"RenameKeepsSpaces", editNode, "node-a", "edit_node_field", "  New  ", "node_text", QString("  New  "),
         "Rename node"},
        {"NoteEmptiedClears", editNote, "node-a1", "edit_note_field", "", "note_html", std::nullopt, "Update note"},
        {"NoteTyped", editNote, "node-b", "edit_note_field", "Hello", "note_html", QString("<p>Hello</p>"),
         "Update note"},
        {"DetailsTyped", editDetails, "node-b", "edit_details_field", "More", "detail_html", QString("<p>More</p>"),
         "Update detail"},
        {"DetailsEmptyStillPushed", editDetails, "node-b", "edit_details_field", "", "detail_html", std::nullopt,
         "Update detail"},
        {"LinkTrimmed", editLink, "node-a", "edit_link_field", "  https://example.org/x  ", "link",
         QString("https://example.org/x"), "Set link"},
        {"LinkOfSpacesClears", editLink, "node-a", "edit_link_field", "   ", "link", std::nullopt, "Set link"},
        {"TagsReadBack", editTags, "node-a", "edit_tags_field", "a,b\n\nb, c ,a", "tags_json",
         QString(R"(["a","b","c"])"), "Update tags"},
        {"AttributesReadBack", editAttributes, "node-a", "edit_attributes_field",
         "colour: red\nsize   :\n:x\nplain\ncolour: blue", "attributes_json",
         attributesJson({{"colour", "red"}, {"size", ""}, {"plain", ""}, {"colour", "blue"}}), "Update attributes"},
    };
    return cases;
}

class EditActionTest : public testing::NodeActionsTest, public ::testing::WithParamInterface<EditCase> {
protected:
    // A save stamps the edited row with a new modified time, so this dump masks the times; the
    // tests where nothing may change compare them as well.
    TableDump dump() { return dumpTables(*db, testing::ModifiedTimes::mask, {GetParam().nodeId}); }
};

TEST_P(EditActionTest, PushesOneCommandFromTheAnswerThatUndoTakesBack) {
    const EditCase& c = GetParam();
    // Loads the cached map before the edit. Without this, the cachedMap call further down would
    // load for the first time and show the new stamp even if the edit had not invalidated
    // anything.
    cachedMap();
    const TableDump before = dump();
    start(c.action(host.get(), node(c.nodeId)));
    fillField(window.get(), c.field, QString::fromUtf8(c.answer));
    click("dialog_save");
    finish();

    const SqlValue stored = column(c.nodeId, c.column);
    if (c.stored)
        EXPECT_EQ(stored.toText(), *c.stored);
    else
        EXPECT_TRUE(stored.isNull()) << stored.debugText().toStdString();
    EXPECT_EQ(stack().undoCount(), 1);
    EXPECT_EQ(stack().undoDescription(), QString::fromUtf8(c.description));
    // The cached map was invalidated: it reloads with the stamped row.
    bool reloaded = false;
    for (const MindMapNode& n : cachedMap().nodes())
        reloaded |= n.id() == c.nodeId && n.modifiedAt().toSecsSinceEpoch() != testing::seedTime().toSecsSinceEpoch();
    EXPECT_TRUE(reloaded);
    stack().undo();
    EXPECT_EQ(dump(), before);
}

TEST_P(EditActionTest, CancellingChangesNothing) {
    const EditCase& c = GetParam();
    const TableDump before = dumpTables(*db, testing::ModifiedTimes::compare);
    start(c.action(host.get(), node(c.nodeId)));
    fillField(window.get(), c.field, QString::fromUtf8(c.answer));
    click("dialog_cancel");
    finish();
    EXPECT_FALSE(stack().canUndo());
    EXPECT_EQ(dumpTables(*db, testing::ModifiedTimes::compare), before);
}

TEST_P(EditActionTest, AnAnswerAfterTheCanvasWentIsDropped) {
    const EditCase& c = GetParam();
    const TableDump before = dumpTables(*db, testing::ModifiedTimes::compare);
    start(c.action(host.get(), node(c.nodeId)));
    fillField(window.get(), c.field, QString::fromUtf8(c.answer));
    // Clears both the fixture's and the host's pointer to the canvas. The host itself stays, so
    // the waiting action can still resume and ask it.
    delete canvas;
    finish();
    EXPECT_EQ(find(c.field), nullptr) << "the dialog closed with its canvas";
    EXPECT_FALSE(stack().canUndo());
    EXPECT_EQ(dumpTables(*db, testing::ModifiedTimes::compare), before);
}

INSTANTIATE_TEST_SUITE_P(Actions, EditActionTest, ::testing::ValuesIn(editCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

using NodeActionTest = testing::NodeActionsTest;

TEST_F(NodeActionTest, RenamingToTheSameTextPushesNothing) {
    start(editNode(host.get(), node("node-a")));
    EXPECT_EQ(find<QPlainTextEdit>("edit_node_field")->toPlainText(), "Text of node-a");
    // The field opens with the present text, so saving it untouched is a rename to the same text.
    // The note editor differs: an unchanged note still pushes a command, as a test below shows.
    click("dialog_save");
    finish();
    EXPECT_FALSE(stack().canUndo());
}

TEST_F(NodeActionTest, TheCommandIsBuiltFromTheNodeAsItWasWhenTheActionStarted) {
    const MindMapNode before = node("node-a");
    start(editNote(host.get(), before));
    // Meanwhile the map reloads with another text for the node.
    finishNow(db->customStatement("UPDATE nodes SET node_text = 'Changed elsewhere' WHERE id = 'node-a'"));
    reload();
    fillField(window.get(), "edit_note_field", "Note");
    click("dialog_save");
    finish();
    EXPECT_EQ(column("node-a", "note_html").toText(), "<p>Note</p>");
    // The save also writes the text of the node that was passed to editNote, replacing the one set
    // meanwhile.
    EXPECT_EQ(column("node-a", "node_text").toText(), "Text of node-a");
}

TEST_F(NodeActionTest, ANoteOfOnlySpacesOpensAsANewNote) {
    finishNow(db->customStatement("UPDATE nodes SET note_html = '   ' WHERE id = 'node-b'"));
    reload();
    // node-b now has a note of spaces, node-a1 a real one and node-a none; only the real one gets
    // the editing title.
    for (const auto& [id, title] : {std::pair{"node-b", "Add note"}, {"node-a1", "Edit note"}, {"node-a", "Add note"}}) {
        start(editNote(host.get(), node(id)));
        EXPECT_EQ(find<QLabel>("edit_note_dialog_title")->text(), title) << id;
        click("dialog_cancel");
        finish();
    }
}

TEST_F(NodeActionTest, SavingTheNoteUnchangedStillPushes) {
    start(editNote(host.get(), node("node-a1")));
    click("dialog_save");
    finish();
    EXPECT_EQ(stack().undoDescription(), "Update note");
    EXPECT_EQ(column("node-a1", "note_html").toText(), "<p>Old note</p>");
}

struct ChildCase {
    const char* name;
    const char* answer;
    const char* text;
};

class AddChildTest : public testing::NodeActionsTest, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(AddChildTest, AddsOnePlacedChildThatUndoRemoves) {
    // The selection sits on another node than the parent, so the check after saving can tell that
    // adding a child leaves it alone.
    host->selected = "node-b";
    const TableDump before = dumpTables(*db, testing::ModifiedTimes::compare);
    start(addChild(host.get(), node("node-a")));
    EXPECT_EQ(find<QPlainTextEdit>("edit_node_field")->toPlainText(), "");
    fillField(window.get(), "edit_node_field", QString::fromUtf8(GetParam().answer));
    click("dialog_save");
    finish();

    // The new id is random, so the row is found as the child of node-a that is not one of its two
    // seeded children.
    const auto rows = finishNow(db->customSelect(
        "SELECT id, node_text, map_id, sheet_id, position_x, position_y, collapsed, node_type, note_html, link "
        "FROM nodes WHERE parent_id = 'node-a' AND id NOT IN ('node-a1', 'node-a2')"));
    ASSERT_EQ(rows.size(), 1u);
    const SqlRow& row = rows.front();
    EXPECT_EQ(row.value("node_text").toText(), QString::fromUtf8(GetParam().text));
    EXPECT_EQ(row.value("map_id").toText(), mapId);
    EXPECT_EQ(row.value("sheet_id").toText(), sheetId);
    EXPECT_FALSE(row.value("position_x").isNull());
    EXPECT_FALSE(row.value("position_y").isNull());
    EXPECT_EQ(row.value("collapsed").toInteger(), 0);
    EXPECT_EQ(row.value("node_type").toText(), "normal");
    EXPECT_TRUE(row.value("note_html").isNull());
    EXPECT_TRUE(row.value("link").isNull());
    // A random UUID has version 4; an id that does not parse becomes the null UUID, whose version
    // is unknown, and fails too.
    EXPECT_EQ(QUuid::fromString(row.value("id").toText()).version(), QUuid::Random);
    EXPECT_EQ(stack().undoDescription(), "Add child node");
    EXPECT_EQ(host->selected, "node-b");
    stack().undo();
    EXPECT_EQ(dumpTables(*db, testing::ModifiedTimes::compare), before);
}

// Only a truly empty answer gets the default text. Three spaces count as text and are stored as
// they are.
INSTANTIATE_TEST_SUITE_P(Answers, AddChildTest,
                         ::testing::Values(ChildCase{"EmptyBecomesNewNode", "", "New node"},
                                           ChildCase{"SpacesAreKept", "   ", "   "},
                                           ChildCase{"TextAsTyped", " Child ", " Child "}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(NodeActionTest, DeleteAsksAndOnlyDeleteRemovesTheSubtree) {
    host->selected = "node-a";
    const TableDump before = dumpTables(*db, testing::ModifiedTimes::compare);
    start(deleteNode(host.get(), node("node-a")));
    EXPECT_EQ(find<QLabel>("dialog_title")->text(), "Delete node?");
    EXPECT_EQ(find<QLabel>("dialog_message")->text(), "Delete \"Text of node-a\" and all children?");
    EXPECT_EQ(find<QPushButton>("dialog_confirm")->text(), "Delete");
    EXPECT_TRUE(find("dialog_confirm")->property("destructive").toBool());
    click("dialog_cancel");
    finish();
    EXPECT_FALSE(stack().canUndo());
    EXPECT_EQ(host->selected, "node-a");

    start(deleteNode(host.get(), node("node-a")));
    click("dialog_confirm");
    finish();
    // Seven seeded nodes less node-a and its children node-a1 and node-a2 leave four.
    EXPECT_EQ(count("nodes"), 4);
    EXPECT_TRUE(column("node-a1", "id").isNull());
    EXPECT_EQ(host->selected, std::nullopt);
    EXPECT_EQ(cachedMap().nodes().size(), 4u);
    stack().undo();
    EXPECT_EQ(dumpTables(*db, testing::ModifiedTimes::compare), before);
}

TEST_F(NodeActionTest, DeleteConfirmedAfterTheCanvasWentDoesNothing) {
    host->selected = "node-a";
    start(deleteNode(host.get(), node("node-a")));
    // Unlike the edit dialogs, the confirmation outlives the canvas, so it can still be pressed;
    // the action then has to notice that its widget is gone.
    delete canvas;
    click("dialog_confirm");
    finish();
    EXPECT_FALSE(stack().canUndo());
    EXPECT_EQ(count("nodes"), 7);
}

TEST_F(NodeActionTest, ToggleCollapseFlipsTheStoredFlag) {
    toggleCollapse(host.get(), node("node-a"));
    EXPECT_EQ(column("node-a", "collapsed").toInteger(), 1);
    EXPECT_EQ(stack().undoDescription(), "Collapse node");
    // Brings the stored flag into the fixture's map, so the second toggle gets a collapsed node
    // and expands it. The two undos then go from 0 to 1 and back to 0.
    reload();
    toggleCollapse(host.get(), node("node-a"));
    EXPECT_EQ(column("node-a", "collapsed").toInteger(), 0);
    stack().undo();
    stack().undo();
    EXPECT_EQ(column("node-a", "collapsed").toInteger(), 0);
}

// Folding a branch of a large sheet frees the room its children took: the sibling below it
// moves up in the same history step, and an undo brings both back.
class LargeSheetNodeActionTest : public testing::NodeActionsTest {
protected:
    // The leaves stand 40 apart, the last at 40 * 2099 = 83960, so the sibling at 90000 lies below
    // the whole branch. With the root, branch and below that makes 2103 nodes.
    std::vector<testing::SeedNode> seedNodes() const override {
        std::vector<testing::SeedNode> nodes{{rootId, std::nullopt, 0, 0},
                                             {QStringLiteral("branch"), rootId, 200, 0},
                                             {QStringLiteral("below"), rootId, 200, 90000}};
        for (int i = 0; i < 2100; ++i)
            nodes.push_back({QStringLiteral("leaf%1").arg(i), QStringLiteral("branch"), 400, 40.0 * i});
        return nodes;
    }
    // Positions are written through a queue, so a read straight after the action could still give
    // the old value. Waiting ends when the queue is empty or after 30 seconds.
    void waitUntilStored() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !db->nodes().hasQueuedPositions(); }, 30000))
            << "the positions were not stored within 30 s";
    }
};

TEST_F(LargeSheetNodeActionTest, FoldingABranchReplacesItsSiblingGroup) {
    const double belowY = column("below", "position_y").toReal();
    toggleCollapse(host.get(), node("branch"));
    waitUntilStored();
    EXPECT_EQ(column("branch", "collapsed").toInteger(), 1);
    EXPECT_LT(column("below", "position_y").toReal(), belowY);
    EXPECT_EQ(stack().undoDescription(), "Collapse node");
    stack().undo();
    waitUntilStored();
    EXPECT_EQ(column("branch", "collapsed").toInteger(), 0);
    EXPECT_EQ(column("below", "position_y").toReal(), belowY);
}

TEST_F(NodeActionTest, StyleAndIconsPushTheirCommands) {
    start(styleNode(host.get(), node("node-a")));
    click("style_bold");
    click("style_apply");
    finish();
    EXPECT_EQ(stack().undoDescription(), "Restyle node");
    EXPECT_TRUE(column("node-a", "style_json").toText().contains("\"bold\":true"))
        << column("node-a", "style_json").toText().toStdString();

    start(editIcons(host.get(), node("node-a")));
    click("icon_cell_star");
    click("icon_picker_done");
    finish();
    EXPECT_EQ(stack().undoDescription(), "Update icons");
    EXPECT_EQ(column("node-a", "icons_json").toText(), R"(["star"])");

    start(styleNode(host.get(), node("node-a")));
    click("style_cancel");
    finish();
    EXPECT_EQ(stack().undoCount(), 2);
}

TEST_F(NodeActionTest, AStyleAppliedAfterTheCanvasWentIsDropped) {
    start(styleNode(host.get(), node("node-a")));
    // The style dialog also stays usable without the canvas, so the answer does arrive and has to
    // be dropped by the action.
    delete canvas;
    click("style_bold");
    click("style_apply");
    finish();
    EXPECT_FALSE(stack().canUndo());
}

TEST_F(NodeActionTest, PropertiesSheetOpensAndChangesNothing) {
    start(openPropertiesSheet(host.get(), node("node-a1"), true));
    EXPECT_NE(find("node_properties_sheet"), nullptr);
    // Escape goes to whatever widget has the focus, so the sheet must have taken it when it
    // opened. finish then fails if the key did not end the action.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    finish();
    EXPECT_FALSE(stack().canUndo());
}

TEST_F(NodeActionTest, CutAndPasteGoThroughTheHost) {
    // The fake host records the ids and moves nothing, so this checks the hand-over and not the
    // move itself.
    cutNode(host.get(), node("node-b1"));
    EXPECT_EQ(host->cut, "node-b1");
    pasteInto(host.get(), node("node-a"), sheetNodes());
    EXPECT_EQ(host->pastedInto, "node-a");
}

class RealignActionTest : public testing::NodeActionsTest {
protected:
    void SetUp() override {
        NodeActionsTest::SetUp();
        logging_internal::resetForTests(logs.filePath("logs"));
        ASSERT_TRUE(QCoro::waitFor(initLogging()).has_value());
    }
    void TearDown() override {
        // Resets the logger while the temporary folder still exists; logs removes it when the
        // fixture is destroyed, after TearDown.
        logging_internal::resetForTests();
        NodeActionsTest::TearDown();
    }
    QString logText() const {
        QString text;
        const QDir logFolder(logs.filePath("logs"));
        for (const QString& name : logFolder.entryList(QDir::Files)) {
            QFile file(logFolder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }
    QTemporaryDir logs;
};

TEST_F(RealignActionTest, LogsTheMenuActionBeforeTheCommandAndFlushes) {
    realignChildren(host.get(), node("node-a"), sheetNodes());
    settle();
    EXPECT_EQ(stack().undoDescription(), "Realign children");
    const QString text = logText();
    const qsizetype menuLine = text.indexOf(" I [realign] menu action on node-a (2 direct children)\n");
    const qsizetype commandLine = text.indexOf("[realign] children of node-a");
    // indexOf gives -1 for a missing line, so without this check a lost menu line would still
    // count as coming first. A missing command line fails the comparison below. The text was read
    // from disk with the logger still running, so both lines must have been flushed.
    ASSERT_GE(menuLine, 0) << text.toStdString();
    EXPECT_GT(commandLine, menuLine);
}

class RecordingUrlOpener : public platform::UrlOpener {
public:
    // The registry takes ownership of the opener, so the addresses go to a list the fixture owns
    // and can read.
    explicit RecordingUrlOpener(QList<QUrl>* opened) : opened_(opened) {}
    bool openUrl(const QUrl& url) override {
        opened_->append(url);
        return true;
    }

private:
    QList<QUrl>* opened_;
};

class OpenUrlTest : public testing::NodeActionsTest {
protected:
    void SetUp() override {
        NodeActionsTest::SetUp();
        // current() gives access to the pointer itself, so it can be swapped here and put back in
        // TearDown before registry is destroyed.
        previous = platform::PluginRegistry::current();
        registry.registerUrlOpener(std::make_unique<RecordingUrlOpener>(&opened));
        platform::PluginRegistry::current() = &registry;
    }
    void TearDown() override {
        platform::PluginRegistry::current() = previous;
        NodeActionsTest::TearDown();
    }
    // Declared before registry, which owns the opener that writes here, so the list is destroyed
    // after it.
    QList<QUrl> opened;
    platform::PluginRegistry registry;
    platform::PluginRegistry* previous = nullptr;
};

TEST_F(OpenUrlTest, WebAddressesOpenAtOnceOtherSchemesAskAndNoAddressDoesNothing) {
    // The surrounding spaces are trimmed, and finish right after start proves that no dialog
    // waited.
    start(openUrl(host.get(), " https://example.org/a "));
    finish();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front(), QUrl("https://example.org/a"));

    start(openUrl(host.get(), "file:///etc/passwd"));
    ASSERT_NE(find("dialog_confirmation"), nullptr);
    click("dialog_cancel");
    finish();
    EXPECT_EQ(opened.size(), 1);

    start(openUrl(host.get(), "not a link"));
    finish();
    // Without the canvas even a web address is not opened, so the count stays at one.
    delete canvas;
    start(openUrl(host.get(), "https://example.org/b"));
    finish();
    EXPECT_EQ(opened.size(), 1);
}

}  // namespace
}  // namespace idealoom
