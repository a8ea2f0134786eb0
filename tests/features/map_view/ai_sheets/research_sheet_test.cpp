/*
 * Tests the dialog that asks a model about one node and stores the answer as that node's note. The
 * first tests cover the plain conversions between answer text and note HTML; the rest drive the
 * dialog against a scripted chat server and compare the stored note, the contribution rows and the
 * undo history. An answer for a node without a note is saved at once, while one for a node with a
 * note waits for a confirmation. The reply has to be scripted before the question is asked.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "widgets/math_markdown_view.h"
#include "widgets/rich_content_view.h"
#include "features/map_view/ai_sheets/ai_sheets_fixture.h"
#include "features/map_view/ai_sheets/node_research_sheet.h"

namespace idealoom {
namespace {

using testing::AiSheetsTest;
using testing::dumpTables;
using testing::ModifiedTimes;
using testing::TableDump;
using testing::waitUntil;

// A closed paragraph or div becomes a blank line and a break tag, in either case, a single
// newline. The three newlines after the div add nothing: the result still has one blank line
// there. The escaped brackets around the 5 must outlive the stripping, so entities cannot be
// decoded before the tags are gone.
TEST(ResearchNoteText, StripHtmlKeepsTheLineStructure) {
    EXPECT_EQ(stripNoteHtml("<p>One<BR/>two</p><div>Three &amp; four&nbsp;&lt;5&gt; &quot;q&quot;</div>\n\n\n<b>x</b>"),
              "One\ntwo\n\nThree & four <5> \"q\"\n\nx");
    // Must be truly empty, not blank, so that an empty paragraph counts as no note text.
    EXPECT_EQ(stripNoteHtml("  <p></p>  "), "");
}

// Paragraphs come from blank lines; single line breaks stay; the text is escaped so that a "<"
// of the answer stays text.
TEST(ResearchNoteText, AnswerBecomesEscapedParagraphs) {
    // The run of three newlines makes one paragraph break, and the blank tail makes no empty
    // paragraph. Dollar signs pass through unchanged, so formulas stay recognisable; only the
    // characters special to HTML are escaped.
    EXPECT_EQ(researchNoteHtml("First paragraph.\n\n\nSecond, line one\nline two: $a<b$ & <i>c</i>\n\n  \n"),
              "<p>First paragraph.</p>\n<p>Second, line one\nline two: $a&lt;b$ &amp; &lt;i&gt;c&lt;/i&gt;</p>");
    // Round trip: the paragraph end and the newline between paragraphs together come back as one
    // blank line, not as three newlines.
    EXPECT_EQ(stripNoteHtml(researchNoteHtml("x < y\n\nz")), "x < y\n\nz");
}

class ResearchSheetTest : public AiSheetsTest {
protected:
    // Null when the dialog is not open, which the closing tests wait for.
    NodeResearchSheet* sheet() const { return find<NodeResearchSheet>(QStringLiteral("research_sheet")); }
    // Opens the map as well, so settings that differ from the default have to be set before this
    // call. A failed ASSERT in here only leaves the helper, not the test.
    void openFor(const char* nodeId) {
        open(mapId);
        fromContextMenu(nodeId, "ai_note");
        ASSERT_NE(sheet(), nullptr);
    }
    void ask() {
        auto* button = find<QPushButton>("research_ask");
        // Checked first, so that a disabled button fails here and not later as a wait that runs
        // out.
        ASSERT_TRUE(button && button->isEnabled());
        click("research_ask");
    }
    // Reads the database and not the dialog, so it shows what was really written. A node without a
    // note gives an empty text.
    QString storedNote(const QString& nodeId) {
        return scalar(QStringLiteral("SELECT note_html FROM nodes WHERE id = ?"), {SqlValue(nodeId)}).toText();
    }
    // Counts only rows of type note, so other kinds of contribution on the same node do not
    // disturb the number.
    int noteRows(const QString& nodeId) {
        return int(scalar(QStringLiteral("SELECT COUNT(*) FROM ai_contributions WHERE node_id = ? AND "
                                         "contribution_type = 'note'"),
                          {SqlValue(nodeId)})
                       .toInteger());
    }
};

TEST_F(ResearchSheetTest, AQuestionOnANodeWithoutANoteIsSavedAsItsNote) {
    openFor("node-b1");
    EXPECT_EQ(find<QPlainTextEdit>("research_question")->toPlainText(), "Tell me about \"Text of node-b1\"");
    EXPECT_EQ(textOf("research_header_label"), "AI Research");
    EXPECT_EQ(textOf("research_status"), "AI note");
    EXPECT_TRUE(shown("research_empty"));
    EXPECT_EQ(textOf("research_empty_text"), "Ask a question to generate a note\nfor this node.");
    EXPECT_EQ(textOf("research_ask"), "Ask");
    EXPECT_FALSE(shown("research_bottom_bar"));

    replyWith("Mercury is the closest planet.\n\n\nIts year lasts\n88 days, so $T<T_E$.");
    ask();
    // No confirmation comes in between, because node-b1 has no note to lose.
    ASSERT_TRUE(waitUntil([&] { return sheet()->saved(); }));
    settle();
    // Three newlines in the reply became one paragraph break, the single one inside the second
    // paragraph stayed, and the less-than sign of the formula was escaped.
    const QString html = "<p>Mercury is the closest planet.</p>\n<p>Its year lasts\n88 days, so $T&lt;T_E$.</p>";
    EXPECT_EQ(storedNote("node-b1"), html);
    EXPECT_EQ(textOf("research_status"), "Saved as note");
    EXPECT_EQ(textOf("research_bottom_text"), "Saved as note");
    EXPECT_EQ(textOf("research_model_badge"), "test-model");
    EXPECT_TRUE(shown("research_answer"));
    EXPECT_EQ(noteRows("node-b1"), 1);
    EXPECT_EQ(scalar("SELECT model_name FROM ai_contributions WHERE node_id = 'node-b1'").toText(), "test-model");
    // The preview is the plain text of the saved note, without tags and with its entities decoded.
    EXPECT_EQ(scalar("SELECT content_preview FROM ai_contributions WHERE node_id = 'node-b1'").toText(),
              stripNoteHtml(html));
    EXPECT_EQ(commandStackProvider(mapId).undoDescription(), "Update note");
    // The question carried the node's context block and the question.
    const QByteArray body = fake.requestsTo("/api/chat")[0].body;
    EXPECT_TRUE(body.contains("Node context (root -> selected)"));
    // The body is JSON, so the quotes around the node's text arrive with a backslash before each,
    // and the expected string has to spell those out.
    EXPECT_TRUE(body.contains("Question: Tell me about \\\"Text of node-b1\\\""));
    EXPECT_TRUE(body.contains("\"sys-research\"") || body.contains("You are a knowledgeable assistant"));

    click("research_copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), sheet()->answer());
}

struct ExistingCase {
    const char* name;
    bool replace;
};

// Lets GoogleTest print the case by its name in failure messages instead of dumping the bytes of
// the struct.
void PrintTo(const ExistingCase& c, std::ostream* os) { *os << c.name; }

class ResearchExistingNoteTest : public ResearchSheetTest, public ::testing::WithParamInterface<ExistingCase> {};

// A node with a note opens on it (here through its note badge); a new answer asks before it
// replaces it: Keep existing writes nothing, Replace note saves.
TEST_P(ResearchExistingNoteTest, AnExistingNoteIsShownFirstAndReplacedOnlyWhenAsked) {
    open(mapId);
    // The badge is painted on the canvas and is no widget of its own, so the click goes to the
    // canvas at the badge's centre.
    const auto badge = canvas()->noteBadgeRectOnScreen("node-a1");
    ASSERT_TRUE(badge.has_value());
    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, badge->center().toPoint());
    settle();
    ASSERT_NE(sheet(), nullptr);
    // The badge naming the model can appear after the dialog itself, so the texts are read only
    // once it shows.
    ASSERT_TRUE(waitUntil([&] { return shown("research_model_badge"); }));
    EXPECT_EQ(textOf("research_status"), "Existing note");
    EXPECT_EQ(find<RichContentView>("research_existing_note")->text(), "<p>Old note</p>");
    EXPECT_TRUE(shown("research_existing_note"));
    EXPECT_EQ(textOf("research_bottom_text"), "Showing existing note — Ask to replace");
    // This model belongs to the existing note. New answers in these tests carry "test-model" from
    // the settings.
    EXPECT_EQ(textOf("research_model_badge"), "qwen2.5:7b");

    replyWith("A newer note.");
    ask();
    ASSERT_TRUE(waitUntil([&] { return sheet()->awaitingReplace(); }));
    EXPECT_EQ(textOf("research_status"), "Reply ready — review or replace the existing note.");
    ASSERT_TRUE(shown("confirm_replace_bar"));
    EXPECT_EQ(textOf("confirm_replace_text"), "Replace existing note with this AI response?");
    EXPECT_EQ(find<MathMarkdownView>("research_answer")->data(), "A newer note.");
    // Taken with the answer already waiting, so any row that differs after Keep existing was
    // written by that choice.
    const TableDump before = dumpTables(*db);

    if (GetParam().replace) {
        click("confirm_replace");
        ASSERT_TRUE(waitUntil([&] { return sheet()->saved(); }));
        EXPECT_EQ(storedNote("node-a1"), "<p>A newer note.</p>");
        EXPECT_EQ(noteRows("node-a1"), 2);  // the seeded row and the new one
        EXPECT_EQ(textOf("research_status"), "Saved as note");
    } else {
        click("confirm_keep");
        // Read without a wait: Keep existing has to bring the old view back within the click.
        EXPECT_EQ(textOf("research_status"), "Existing note");
        EXPECT_TRUE(shown("research_existing_note"));
        // answer() goes back to the existing note as plain text, so the new reply is no longer
        // what the dialog holds.
        EXPECT_EQ(sheet()->answer(), "Old note");
        // Gives a late write the chance to happen before the tables are compared.
        settle();
        EXPECT_EQ(dumpTables(*db), before);
    }
    EXPECT_FALSE(shown("confirm_replace_bar"));
}

INSTANTIATE_TEST_SUITE_P(Choices, ResearchExistingNoteTest,
                         ::testing::Values(ExistingCase{"keepExisting", false}, ExistingCase{"replaceNote", true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(ResearchSheetTest, StopShowsStoppedWithRetryAndClosingWritesNothing) {
    openFor("node-b1");
    replyNever();
    ask();
    ASSERT_TRUE(waitUntil([&] { return shown("ai_waiting_row") && chatRequests() == 1; }));
    EXPECT_EQ(textOf("research_status"), "Generating reply from LLM…");
    EXPECT_EQ(textOf("research_ask"), "Asking…");
    EXPECT_FALSE(find<QPushButton>("research_ask")->isEnabled());
    EXPECT_EQ(textOf("research_model_badge"), "test-model");

    click("ai_waiting_stop");
    // Stop has to change the dialog within the click, so nothing is waited for here. Only the
    // server's view of the closed connection takes time.
    EXPECT_EQ(textOf("research_status"), "AI error");
    ASSERT_TRUE(shown("ai_failure_card"));
    EXPECT_EQ(textOf("ai_error_message"), "Stopped.");
    ASSERT_TRUE(fake.waitForClosedByClient(1));

    // Taken after the stop, so the comparison at the end covers the retry and the closing.
    const TableDump before = dumpTables(*db);
    replyNever();
    click("ai_failure_retry");
    ASSERT_TRUE(waitUntil([&] { return shown("ai_waiting_row") && chatRequests() == 2; }));
    click("research_close");
    ASSERT_TRUE(waitUntil([&] { return !sheet(); }));
    // The count is a running total: the stopped request was the first and the one cut off by
    // closing is the second.
    ASSERT_TRUE(fake.waitForClosedByClient(2));
    // No timer may outlive the dialog on the test clock, or it would fire for a run that is gone.
    EXPECT_EQ(clock.pendingCount(), 0);
    settle();
    EXPECT_EQ(dumpTables(*db), before);
}

// When saving the answer fails after Replace note, the card says so and the confirm bar goes.
TEST_F(ResearchSheetTest, AFailedReplaceIsShownOnTheFailureCard) {
    openFor("node-a1");
    replyWith("A newer note.");
    ask();
    ASSERT_TRUE(waitUntil([&] { return sheet()->awaitingReplace(); }));
    // The contribution row cannot be written.
    finishNow(db->customStatement(QStringLiteral("DROP TABLE ai_contributions")));
    click("confirm_replace");
    ASSERT_TRUE(waitUntil([&] { return shown("ai_failure_card"); }));
    EXPECT_FALSE(shown("confirm_replace_bar"));
    // After the failure the dialog neither waits for a choice nor claims a save; both flags have
    // to be down.
    EXPECT_FALSE(sheet()->awaitingReplace());
    EXPECT_FALSE(sheet()->saved());
    EXPECT_EQ(textOf("research_status"), "AI error");
    EXPECT_FALSE(textOf("ai_error_message").isEmpty());
}

TEST_F(ResearchSheetTest, AnAnswerThatCleansToNothingIsNotSaved) {
    openFor("node-b1");
    // Once the thinking block is removed only spaces remain. The node has no note, so a usable
    // answer would have been saved here without a question.
    replyWith("<think>only thinking</think>   ");
    ask();
    ASSERT_TRUE(waitUntil([&] { return shown("ai_failure_card"); }));
    EXPECT_EQ(textOf("ai_error_message"),
              "The model produced nothing usable for a note. Ask again, or choose another model in Settings.");
    EXPECT_TRUE(storedNote("node-b1").isEmpty());
    EXPECT_FALSE(commandStackProvider(mapId).canUndo());
}

// Two answers saved in one open dialog are two undo steps: the first undo gives back the note
// saved in between, the second the note from before the dialog opened.
TEST_F(ResearchSheetTest, EachReplaceIsItsOwnUndoStepAndRestoresTheNoteItReplaced) {
    openFor("node-a1");
    // The second round asks again because the first answer is by then the existing note. Each
    // round waits for that question before it confirms, so a save from the round before cannot be
    // mistaken for the new one.
    for (const char* answer : {"First answer.", "Second answer."}) {
        replyWith(QString::fromUtf8(answer));
        ask();
        ASSERT_TRUE(waitUntil([&] { return sheet()->awaitingReplace(); }));
        click("confirm_replace");
        ASSERT_TRUE(waitUntil([&] { return sheet()->saved(); }));
    }
    EXPECT_EQ(storedNote("node-a1"), "<p>Second answer.</p>");
    click("research_close");
    ASSERT_TRUE(waitUntil([&] { return !sheet(); }));

    click("btn_undo");
    // Waits for any change and not for the expected text, so a wrong note fails in the comparison
    // below, which prints it, and not as a wait that ran out.
    ASSERT_TRUE(waitUntil([&] { return storedNote("node-a1") != "<p>Second answer.</p>"; }));
    EXPECT_EQ(storedNote("node-a1"), "<p>First answer.</p>");
    click("btn_undo");
    ASSERT_TRUE(waitUntil([&] { return storedNote("node-a1") != "<p>First answer.</p>"; }));
    EXPECT_EQ(storedNote("node-a1"), "<p>Old note</p>");
    // Two saves made two steps, and both are now undone, so nothing else may be left in the
    // history.
    EXPECT_FALSE(commandStackProvider(mapId).canUndo());
}

struct SettingsCase {
    const char* name;
    const char* model;
    // False stands for settings that are still being read; it decides which of the two notices is
    // expected.
    bool loaded;
    const char* button;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class ResearchSettingsTest : public ResearchSheetTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(ResearchSettingsTest, TheAskButtonSaysWhyItCannotAsk) {
    // Set before the dialog opens, so that it starts out in the state under test.
    useSettings(settings(GetParam().model, GetParam().loaded));
    openFor("node-b1");
    EXPECT_EQ(textOf("research_ask"), GetParam().button);
    EXPECT_FALSE(find<QPushButton>("research_ask")->isEnabled());
    // Enter in the field asks too; it is refused with a notice.
    auto* field = find<QPlainTextEdit>("research_question");
    // The key goes to the field and so gets past the disabled button, which means the dialog
    // itself has to refuse the question.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    ASSERT_TRUE(shown("notice"));
    EXPECT_EQ(textOf("notice_text"), GetParam().loaded ? "AI not configured — open Settings."
                                                       : "Loading settings, please wait...");
    // The refusal comes before any request, so the server has seen none.
    EXPECT_EQ(chatRequests(), 0);
}

// The last argument turns each case's name into the test's suffix. GoogleTest needs these names to
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Settings, ResearchSettingsTest,
                         ::testing::Values(SettingsCase{"notConfigured", "", true, "Not configured"},
                                           SettingsCase{"stillLoading", "test-model", false, "Loading…"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
