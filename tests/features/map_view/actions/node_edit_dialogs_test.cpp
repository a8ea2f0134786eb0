/*
 * Drives the node edit dialogs through real key presses and clicks and checks the text each one
 * answers. An Opener starts one dialog, open stores its task in pending, and answer takes the
 * result out of it: a string when saved, std::nullopt when dismissed. The parameterised suite runs
 * the behaviour common to the dialogs over a table of cases, and the smaller suites cover what
 * differs, such as which key saves, how the field grows and what HTML comes back. Each open needs
 * its own answer, since answer consumes the task.
 */
#include "features/map_view/actions/node_edit_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <functional>
#include <gtest/gtest.h>

#include "widgets/dialog_chrome_window_fixture.h"
#include "features/editor/inline_style_editor.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

using Opener = std::function<QCoro::Task<std::optional<QString>>(platform::OverlayHost*, QPointer<QWidget>)>;

class EditDialogFixture : public testing::PanelWindowFixture {
protected:
    void open(const Opener& opener, QPointer<QWidget> owner = {}) {
        // Starts the dialog and replaces the task of the previous one, so a test can open several
        // dialogs in turn. The settle that follows lets the dialog appear and take focus.
        pending.emplace(opener(host, owner));
        settle();
    }
    std::optional<QString> answer() {
        settle();
        // Waiting on a dialog that nobody closes would hang the test run. The failure is recorded
        // first, then Cancel ends the task so that the wait below can return.
        if (!pending->isReady()) {
            ADD_FAILURE() << "the dialog is still open";
            click("dialog_cancel");
        }
        // Moves the task out but leaves the optional engaged, so pending must not be queried again
        // until the next open has refilled it.
        return QCoro::waitFor(std::move(*pending));
    }
    QString titleOf(const QString& dialog) const { return find<QLabel>(dialog + "_dialog_title")->text(); }
    // The rich dialogs name the InlineStyleEditor as their field; keys and selections have to go
    // to the QTextEdit inside it.
    QTextEdit* richField(const QString& dialog) const {
        return find<InlineStyleEditor>(dialog + "_field")->textEdit();
    }

    // Empty until the first open, because there is no task to hold before then.
    std::optional<QCoro::Task<std::optional<QString>>> pending;
};

struct DialogCase {
    const char* name;
    const char* dialog;
    const char* title;
    const char* save;
    Opener opener;
    // True where the field wraps an inner text edit, in which case the keyboard focus may rest on
    // that inner widget.
    bool rich;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

// A function-local static is built on the first call, so the table does not depend on the
// initialisation order of other globals.
const std::vector<DialogCase>& dialogCases() {
    static const std::vector<DialogCase> cases{
        {"NodeText", "edit_node", "Node text", "OK",
         [](auto* h, auto owner) { return EditNodeDialog::show(h, " Idea ", owner); }, false},
        {"NewNote", "edit_note", "Add note", "Save note",
         [](auto* h, auto owner) { return EditNoteDialog::show(h, std::nullopt, true, owner); }, true},
        {"ExistingNote", "edit_note", "Edit note", "Save note",
         [](auto* h, auto owner) { return EditNoteDialog::show(h, QString("<p>Old</p>"), false, owner); }, true},
        {"Link", "edit_link", "Edit link", "Save link",
         [](auto* h, auto owner) { return EditLinkDialog::show(h, "not a link ", owner); }, false},
        {"Tags", "edit_tags", "Edit tags", "Save tags",
         [](auto* h, auto owner) { return EditTagsDialog::show(h, "a, b", owner); }, false},
        {"Attributes", "edit_attributes", "Edit attributes", "Save attributes",
         [](auto* h, auto owner) { return EditAttributesDialog::show(h, "k: v", owner); }, false},
        {"Details", "edit_details", "Edit details", "Save details",
         [](auto* h, auto owner) { return EditDetailsDialog::show(h, QString("<p>Some <b>detail</b></p>"), owner); },
         true},
    };
    return cases;
}

class EditDialogTest : public EditDialogFixture, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(EditDialogTest, ShowsItsTitleAndFocusedFieldAndAnswersItsTextOnSave) {
    const DialogCase& c = GetParam();
    open(c.opener);
    ASSERT_NE(find(QString(c.dialog) + "_dialog"), nullptr);
    EXPECT_EQ(titleOf(c.dialog), QString::fromUtf8(c.title));
    EXPECT_EQ(find<QPushButton>("dialog_save")->text(), QString::fromUtf8(c.save));
    EXPECT_EQ(find<QPushButton>("dialog_cancel")->text(), "Cancel");
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // Plain dialogs must focus the named field itself; for rich ones the inner text edit is
    // accepted too.
    EXPECT_TRUE(focus == find(QString(c.dialog) + "_field") || (c.rich && focus == richField(c.dialog)))
        << focus->objectName().toStdString();
    // Typing goes to whichever widget has focus, as it would for a user. The cursor position is
    // not assumed, so the check below only looks for the letter somewhere in the answer.
    QTest::keyClicks(focus, "X");
    click("dialog_save");
    const std::optional<QString> text = answer();
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->contains("X")) << text->toStdString();
}

TEST_P(EditDialogTest, CancelEscapeAndAClickOutsideAnswerNone) {
    const DialogCase& c = GetParam();
    // Each way of dismissing gets a freshly opened dialog. The text is never touched, which is
    // what allows the click outside to close it.
    open(c.opener);
    click("dialog_cancel");
    EXPECT_EQ(answer(), std::nullopt);
    open(c.opener);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(answer(), std::nullopt);
    open(c.opener);
    // Sent to the native window instead of a widget, so Qt routes it by position; the point (5, 5)
    // lies in the window's corner, beside the dialog.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(answer(), std::nullopt);
}

// A stray click beside a dialog must not throw typing away: once the text differs from what
// the dialog opened with, the click leaves it open; typing back to the start makes it plain again.
TEST_P(EditDialogTest, AClickOutsideKeepsChangedTextAndEscapeStillDiscardsIt) {
    const DialogCase& c = GetParam();
    open(c.opener);
    QWidget* field = QApplication::focusWidget();
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "X");
    // Settles after the click so that the checks on pending see its full effect, whether the
    // dialog closed or stayed.
    const auto clickOutside = [this] {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        settle();
    };
    clickOutside();
    ASSERT_FALSE(pending->isReady()) << "a click outside dropped the typed text";
    EXPECT_EQ(QApplication::focusWidget(), field) << "typing goes on in the field";
    // Backspace removes the X, so the text equals the opening text again and the same click that
    // was ignored before now closes the dialog.
    QTest::keyClick(field, Qt::Key_Backspace);
    clickOutside();
    EXPECT_EQ(answer(), std::nullopt);

    // Second round: the changed text blocks the click outside as before, but Escape is a
    // deliberate dismissal and still answers none.
    open(c.opener);
    QTest::keyClicks(QApplication::focusWidget(), "Y");
    clickOutside();
    ASSERT_FALSE(pending->isReady());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(answer(), std::nullopt);
}

TEST_P(EditDialogTest, ClosesWithNoneWhenItsOwnerGoes) {
    auto* owner = new QWidget(window.get());
    open(GetParam().opener, owner);
    // The dialog was given this widget as its owner, so deleting it must end the waiting task with
    // no answer instead of leaving it pending.
    delete owner;
    EXPECT_EQ(answer(), std::nullopt);
}

TEST_P(EditDialogTest, ScreenshotsLightAndDark) {
    const DialogCase& c = GetParam();
    for (const bool dark : {false, true}) {
        withTheme(dark);
        open(c.opener);
        EXPECT_EQ(titleOf(c.dialog), QString::fromUtf8(c.title));
        EXPECT_EQ(find<QPushButton>("dialog_save")->text(), QString::fromUtf8(c.save));
        // Theme and case name both go into the file name, for example edit_dialog_Tags_dark, so
        // the images do not overwrite each other.
        shootShowing(QStringLiteral("edit_dialog_%1_%2").arg(QLatin1String(c.name), dark ? "dark" : "light"),
                     find(QString(c.dialog) + "_dialog"), dark);
        // The dialog is closed inside the loop because the next round changes the theme and opens
        // a new one.
        click("dialog_cancel");
        EXPECT_EQ(answer(), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, EditDialogTest, ::testing::ValuesIn(dialogCases()),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

using NodeTextDialogTest = EditDialogFixture;

TEST_F(NodeTextDialogTest, AnswersTheTextUntrimmedAndEnterSavesWhileShiftEnterBreaksTheLine) {
    open([](auto* h, auto owner) { return EditNodeDialog::show(h, QString(), owner); });
    auto* field = find<QPlainTextEdit>("edit_node_field");
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "  two");
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field, "lines  ");
    // Without Shift the same key saves. The answer holds both typed halves with the break between
    // them, and the two spaces at either end survive.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(answer(), QString("  two\nlines  "));
}

TEST_F(NodeTextDialogTest, GrowsFromOneToFiveLines) {
    open([](auto* h, auto owner) { return EditNodeDialog::show(h, "one", owner); });
    auto* field = find<QPlainTextEdit>("edit_node_field");
    const int oneLine = field->height();
    field->setPlainText("1\n2\n3");
    settle();
    const int threeLines = field->height();
    field->setPlainText("1\n2\n3\n4\n5\n6\n7\n8");
    settle();
    // Measured with eight lines of text; the field is then refilled with five, and the comparison
    // below expects the same height for both.
    const int capped = field->height();
    field->setPlainText("1\n2\n3\n4\n5");
    settle();
    EXPECT_GT(threeLines, oneLine);
    EXPECT_EQ(capped, field->height());
    // Going from one line to three must add exactly two line spacings, so margins and frame stay
    // constant while the field grows.
    EXPECT_EQ(threeLines - oneLine, 2 * field->fontMetrics().lineSpacing());
    click("dialog_cancel");
    // The result does not matter here; the call waits for the cancelled task to end before the
    // fixture is torn down.
    answer();
}

using LinkDialogTest = EditDialogFixture;

TEST_F(LinkDialogTest, EnterSavesWhateverWasTyped) {
    open([](auto* h, auto owner) { return EditLinkDialog::show(h, QString(), owner); });
    auto* field = find<QLineEdit>("edit_link_field");
    EXPECT_FALSE(field->placeholderText().isEmpty());
    // Neither a valid address nor trimmed, to show that the dialog hands back the typed text
    // unchanged and leaves its interpretation to the caller.
    QTest::keyClicks(field, "  no address ");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(answer(), QString("  no address "));
}

using TagsDialogTest = EditDialogFixture;

TEST_F(TagsDialogTest, EnterBreaksTheLineAndCtrlEnterSaves) {
    open([](auto* h, auto owner) { return EditTagsDialog::show(h, QString(), owner); });
    auto* field = find<QPlainTextEdit>("edit_tags_field");
    EXPECT_EQ(field->placeholderText(), "tag-1, tag-2\nuse commas or new lines");
    QTest::keyClicks(field, "a");
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, "b");
    // A plain Enter has just added a line break to this field, so saving from the keyboard needs
    // Ctrl.
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(answer(), QString("a\nb"));
}

TEST_F(TagsDialogTest, AttributesHintHasThreeLines) {
    open([](auto* h, auto owner) { return EditAttributesDialog::show(h, QString(), owner); });
    EXPECT_EQ(find<QPlainTextEdit>("edit_attributes_field")->placeholderText(), "priority: high\nowner: team\nflag");
    click("dialog_cancel");
    answer();
}

using RichDialogTest = EditDialogFixture;

TEST_F(RichDialogTest, SavingAnEmptiedEditorAnswersAnEmptyTextNotNone) {
    open([](auto* h, auto owner) { return EditNoteDialog::show(h, QString("<p>Old note</p>"), false, owner); });
    QTextEdit* edit = richField("edit_note");
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    click("dialog_save");
    // An empty string means the note was cleared and saved, while std::nullopt means the dialog
    // was dismissed; callers can only tell them apart if saving never answers none.
    EXPECT_EQ(answer(), QString(""));
}

TEST_F(RichDialogTest, AnUntouchedDocumentAnswersTheHtmlItOpenedWith) {
    const QString html = "<p>Some <b>bold</b> &amp; more</p><p>Second</p>";
    open([html](auto* h, auto owner) { return EditDetailsDialog::show(h, html, owner); });
    click("dialog_save");
    // Compares the whole string, so the bold run, the escaped ampersand and the paragraph split
    // must all survive loading into the editor and reading back.
    EXPECT_EQ(answer(), html);
}

TEST_F(RichDialogTest, TypedTextComesBackAsRichHtmlAndCtrlEnterSaves) {
    open([](auto* h, auto owner) { return EditNoteDialog::show(h, std::nullopt, true, owner); });
    QTextEdit* edit = richField("edit_note");
    QTest::keyClicks(edit, "a < b");
    QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
    // The typed angle bracket must come back escaped, or it could be read as the start of a tag
    // when the HTML is loaded again.
    EXPECT_EQ(answer(), QString("<p>a &lt; b</p>"));
}

}  // namespace
}  // namespace idealoom
