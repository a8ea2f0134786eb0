/*
 * Drives the inline style editor through simulated clicks, keys and pastes in a shown window, then
 * checks the HTML that its controller gives back. Most tests use one fixture: open() has to run
 * first, because button(), box() and select() all reach through the editor it creates. Offsets
 * passed to select() are text cursor positions, so in "one two" the range 4 to 7 is "two". The
 * later tests build their own windows to cover Escape, the option presets and screenshots in both
 * themes.
 */
#include "features/editor/inline_style_editor.h"

#include "inline_style_fixture.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QDialog>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace idealoom {
namespace {

class InlineStyleEditorTest : public ::testing::Test {
protected:
    // Builds a controller and a shown window for one test. A failed ASSERT in here only leaves
    // this function, so the test body still goes on after it.
    void open(const QString& html, InlineStyleEditor::Options options = InlineStyleEditor::noteDialog()) {
        controller = std::make_unique<InlineStyleController>(html);
        window = std::make_unique<QWidget>();
        window->resize(520, 320);
        // The layout belongs to the window, and adding the editor to it keeps the editor a child
        // of that window. The raw pointers therefore need no delete.
        auto* layout = new QVBoxLayout(window.get());
        editor = new InlineStyleEditor(controller.get(), options, window.get());
        layout->addWidget(editor);
        layout->addStretch(1);
        window->show();
        // A widget reports hasFocus() only inside the active window, so being shown is not enough
        // for the focus checks.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::processEvents();
    }

    // Finds the button by object name at any depth below the editor. The result is null when there
    // is no such button.
    QToolButton* button(const char* name) { return editor->findChild<QToolButton*>(QLatin1String(name)); }
    QTextEdit* box() { return editor->findChild<QTextEdit*>(QStringLiteral("inlineStyleText")); }

    // The first setPosition moves both anchor and caret, and the second, with KeepAnchor, moves
    // the caret alone, which leaves from..to selected. textCursor() returns a copy, so the box
    // changes only when the cursor is set back.
    void select(int from, int to) {
        QTextCursor cursor = box()->textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        box()->setTextCursor(cursor);
    }

    void collapseAt(int position) { select(position, position); }

    // Members are destroyed in reverse order: the window goes first and takes the editor with it,
    // then the controller. The editor thus never outlives the controller it points to, except
    // where a test resets the controller on purpose.
    std::unique_ptr<InlineStyleController> controller;
    std::unique_ptr<QWidget> window;
    InlineStyleEditor* editor = nullptr;
};

TEST_F(InlineStyleEditorTest, ClickingBoldBoldsTheSelectedWordAndKeepsTheFocus) {
    open(QStringLiteral("<p>one two</p>"));
    select(4, 7);
    QTest::mouseClick(button("inlineStyleBold"), Qt::LeftButton);
    EXPECT_EQ(controller->toHtml(), QStringLiteral("<p>one <b>two</b></p>"));
    EXPECT_TRUE(button("inlineStyleBold")->isChecked());
    EXPECT_TRUE(box()->hasFocus());
}

// The click is split into press and release so that the selection can change in between. The style
// must go to 0..3, "one", which was selected at the press, and not to the word around the caret at
// 5.
TEST_F(InlineStyleEditorTest, SelectionAtPointerDownIsUsedWhenTheClickCollapsedIt) {
    open(QStringLiteral("<p>one two</p>"));
    select(0, 3);
    QToolButton* italic = button("inlineStyleItalic");
    QTest::mousePress(italic, Qt::LeftButton);
    collapseAt(5);  // what a focus change on click may do to the selection
    QTest::mouseRelease(italic, Qt::LeftButton);
    EXPECT_EQ(controller->toHtml(), QStringLiteral("<p><i>one</i> two</p>"));
}

// The range 4..7 is selected and then lost to a caret at 1. A toolbar click must go back to that
// range, so "two" is underlined and not "one", and both the controller and the box must show it
// selected again.
TEST_F(InlineStyleEditorTest, CollapsedCaretUsesTheEarlierRangeAndSelectsItAgain) {
    open(QStringLiteral("<p>one two</p>"));
    select(4, 7);
    collapseAt(1);
    QTest::mouseClick(button("inlineStyleUnderline"), Qt::LeftButton);
    EXPECT_EQ(controller->toHtml(), QStringLiteral("<p>one <u>two</u></p>"));
    EXPECT_EQ(controller->selection(), (TextSelection{4, 7}));
    EXPECT_EQ(box()->textCursor().selectedText(), QStringLiteral("two"));
}

// The document starts empty and no range was ever selected, so the click has no text to change. It
// only sets the style waiting at the caret, which the checked button shows before "hi" is typed.
TEST_F(InlineStyleEditorTest, WithoutAnEarlierRangeTheStyleGoesToTheTextTypedNext) {
    open(QString());
    QTest::mouseClick(button("inlineStyleBold"), Qt::LeftButton);
    EXPECT_TRUE(button("inlineStyleBold")->isChecked());
    QTest::keyClicks(box(), QStringLiteral("hi"));
    EXPECT_EQ(controller->toHtml(), QStringLiteral("<p><b>hi</b></p>"));
}

// One shortcut with the markup it must produce. The name becomes the suffix of the test's name,
// and button is the object name of the toolbar button that must follow the style.
struct StyleKeyCase {
    const char* name;
    Qt::Key key;
    const char* styledWord;  // the selected word as stored after the key
    const char* button;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const StyleKeyCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class InlineStyleKeyTest : public InlineStyleEditorTest, public ::testing::WithParamInterface<StyleKeyCase> {};

TEST_P(InlineStyleKeyTest, TheKeyTogglesTheStyleOfTheSelectionAndOfWhatIsTypedNext) {
    const StyleKeyCase& c = GetParam();
    open(QStringLiteral("<p>one two</p>"));
    box()->setFocus();
    select(4, 7);
    QTest::keyClick(box(), c.key, Qt::ControlModifier);
    EXPECT_EQ(controller->toHtml(), QStringLiteral("<p>one %1</p>").arg(QString::fromUtf8(c.styledWord)));
    EXPECT_TRUE(button(c.button)->isChecked());
    // The same key pressed again must take the style off, which works only if the first press left
    // "two" selected.
    QTest::keyClick(box(), c.key, Qt::ControlModifier);
    EXPECT_EQ(controller->toHtml(), QStringLiteral("<p>one two</p>"));
    EXPECT_FALSE(button(c.button)->isChecked());

    // With a caret, the style goes to the text typed next.
    collapseAt(7);
    // The range 4..7 was selected just before, yet the key must leave it alone and style only the
    // coming text. This differs from a toolbar click, which returns to the earlier range when
    // there is only a caret.
    QTest::keyClick(box(), c.key, Qt::ControlModifier);
    QTest::keyClicks(box(), QStringLiteral("!"));
    // Derives the expected markup from the same table row: for ControlB the bold "two" becomes a
    // bold "!", which must follow the unstyled "two".
    const QString typed = QString::fromUtf8(c.styledWord).replace(QStringLiteral("two"), QStringLiteral("!"));
    EXPECT_EQ(controller->toHtml(), QStringLiteral("<p>one two%1</p>").arg(typed));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, InlineStyleKeyTest,
    ::testing::Values(StyleKeyCase{"ControlB", Qt::Key_B, "<b>two</b>", "inlineStyleBold"},
                      StyleKeyCase{"ControlI", Qt::Key_I, "<i>two</i>", "inlineStyleItalic"},
                      StyleKeyCase{"ControlU", Qt::Key_U, "<u>two</u>", "inlineStyleUnderline"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The red background on "ab" is not the editor's own colour, but it still counts as a highlight,
// so the first click removes it. The second click marks "cd" with the fixed colour, which the HTML
// leaves out and only the document's run holds.
TEST_F(InlineStyleEditorTest, HighlightRemovesAnyBackgroundAndSetsTheFixedOne) {
    open(QStringLiteral("<p><mark style=\"background:red\">ab</mark>cd</p>"));
    select(0, 2);
    QTest::mouseClick(button("inlineStyleHighlight"), Qt::LeftButton);
    EXPECT_EQ(controller->toHtml(), QStringLiteral("<p>abcd</p>"));
    select(2, 4);
    QTest::mouseClick(button("inlineStyleHighlight"), Qt::LeftButton);
    EXPECT_EQ(controller->toHtml(), QStringLiteral("<p>ab<mark>cd</mark></p>"));
    // Asserted rather than expected, because the next line indexes into ops and would read out of
    // bounds in a shorter list.
    ASSERT_EQ(controller->document().ops.size(), 3u);
    EXPECT_EQ(controller->document().ops[1].attributes.background, QStringLiteral("#FFF176"));
}

// Return must start a new paragraph. Angle brackets are escaped in the HTML but stay as typed in
// the plain text, where a line break joins the paragraphs.
TEST_F(InlineStyleEditorTest, TypedTextAndEnterGiveParagraphs) {
    open(QString());
    QTest::keyClicks(box(), QStringLiteral("a"));
    QTest::keyClick(box(), Qt::Key_Return);
    QTest::keyClicks(box(), QStringLiteral("b <c>"));
    EXPECT_EQ(controller->toHtml(), QStringLiteral("<p>a</p><p>b &lt;c&gt;</p>"));
    EXPECT_EQ(controller->plainText(), QStringLiteral("a\nb <c>"));
}

// The clipboard offers "x" both as red italic HTML and as plain text. Only the text may come in,
// and it takes the bold of its surroundings at the caret between "a" and "b".
TEST_F(InlineStyleEditorTest, PasteTakesTheTextInTheStyleAtTheCaret) {
    open(QStringLiteral("<p><b>ab</b></p>"));
    auto* copied = new QMimeData;
    copied->setHtml(QStringLiteral("<span style=\"color:red\"><i>x</i></span>"));
    copied->setText(QStringLiteral("x"));
    // The clipboard takes ownership of the mime data, so the test must not delete it.
    QApplication::clipboard()->setMimeData(copied);
    collapseAt(1);
    box()->paste();
    EXPECT_EQ(controller->toHtml(), QStringLiteral("<p><b>axb</b></p>"));
}

TEST_F(InlineStyleEditorTest, BoxGrowsFromItsLeastToItsGreatestHeight) {
    open(QString(), InlineStyleEditor::chatInput());
    QWidget* frame = editor->findChild<QWidget*>(QStringLiteral("inlineStyleBox"));
    EXPECT_EQ(frame->height(), 44);
    EXPECT_EQ(editor->findChild<QWidget*>(QStringLiteral("inlineStyleToolbar")), nullptr);
    // Thirty Returns make 31 lines, which need more than 160 pixels at any line height above about
    // 5, so the box must reach its limit whatever the font.
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(box(), Qt::Key_Return);
    // Lets pending layout work finish, so that the height read next is the final one.
    QApplication::processEvents();
    EXPECT_EQ(frame->height(), 160);
}

// With NoFocus neither a click nor Tab can move the focus to a button, so the caret stays in the
// text while styles are switched.
TEST_F(InlineStyleEditorTest, ToolbarNeverTakesTheFocus) {
    open(QStringLiteral("<p>a</p>"));
    for (const char* name : {"inlineStyleBold", "inlineStyleItalic", "inlineStyleUnderline",
                             "inlineStyleStrikethrough", "inlineStyleHighlight"}) {
        ASSERT_NE(button(name), nullptr) << name;
        EXPECT_EQ(button(name)->focusPolicy(), Qt::NoFocus) << name;
    }
    EXPECT_EQ(button("inlineStyleStrikethrough")->toolTip(), QStringLiteral("Strikethrough"));
}

TEST_F(InlineStyleEditorTest, DisposedControllerLeavesAnEmptyBox) {
    open(QStringLiteral("<p>a</p>"));
    // Destroys the controller while the editor is still alive, the reverse of the usual order. The
    // editor must notice this, clear its text and ignore later clicks instead of using the dead
    // object.
    controller.reset();
    EXPECT_EQ(box()->toPlainText(), QString());
    QTest::mouseClick(button("inlineStyleBold"), Qt::LeftButton);  // no controller, no effect
}

TEST(InlineStyleEditorEscapeTest, EscapeClosesTheSurroundingDialogWithoutAResult) {
    InlineStyleController controller(QStringLiteral("<p>a</p>"));
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* editor = new InlineStyleEditor(&controller, InlineStyleEditor::noteDialog(), &dialog);
    layout->addWidget(editor);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The key goes to the text box and not to the dialog, so the dialog closes only if Escape gets
    // out of the box.
    QTest::keyClick(editor->textEdit(), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// A plain widget is neither a dialog nor the holder of an Escape action, so there is nothing to
// dismiss. The key must then neither hide the window nor change the text.
TEST(InlineStyleEditorEscapeTest, WithoutADismissActionEscapeIsLeftToTheBox) {
    InlineStyleController controller(QStringLiteral("<p>a</p>"));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* editor = new InlineStyleEditor(&controller, InlineStyleEditor::chatInput(), &window);
    layout->addWidget(editor);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(editor->textEdit(), Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(controller.toHtml(), QStringLiteral("<p>a</p>"));
}

TEST(InlineStyleEditorEscapeTest, EnabledEscapeActionOfAnOverlayIsTriggered) {
    InlineStyleController controller;
    QWidget overlay;
    auto* close = new QAction(&overlay);
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    overlay.addAction(close);
    int closed = 0;
    QObject::connect(close, &QAction::triggered, [&] { ++closed; });
    auto* layout = new QVBoxLayout(&overlay);
    auto* editor = new InlineStyleEditor(&controller, InlineStyleEditor::noteDialog(), &overlay);
    layout->addWidget(editor);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent hands the key press straight to the box and skips Qt's shortcut matching. The
    // action can therefore fire only through the handling of this event, and it must fire exactly
    // once.
    QApplication::sendEvent(editor->textEdit(), &escape);
    EXPECT_EQ(closed, 1);
}

// One option preset with what it must show. options is a function pointer, so the preset is built
// inside the test body and not while the parameter table is set up.
struct UseRow {
    const char* name;
    InlineStyleEditor::Options (*options)();
    const char* placeholder;
    bool toolbar;
    int minHeight;
};

class InlineStyleEditorUseTest : public ::testing::TestWithParam<UseRow> {};

TEST_P(InlineStyleEditorUseTest, ShowsItsPlaceholderToolbarAndLeastHeight) {
    const UseRow& row = GetParam();
    InlineStyleController controller;
    InlineStyleEditor editor(&controller, row.options());
    // The window is much taller than any of the expected heights (44 to 120), so the check also
    // shows that an empty box does not stretch to fill it.
    editor.resize(520, 400);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    // The texts are read as UTF-8 because the chat placeholder ends in a single ellipsis
    // character, which is outside ASCII.
    EXPECT_EQ(editor.textEdit()->placeholderText(), QString::fromUtf8(row.placeholder));
    EXPECT_EQ(editor.findChild<QWidget*>(QStringLiteral("inlineStyleToolbar")) != nullptr, row.toolbar);
    EXPECT_EQ(editor.findChild<QWidget*>(QStringLiteral("inlineStyleBox"))->height(), row.minHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Uses, InlineStyleEditorUseTest,
    ::testing::Values(UseRow{"Note", &InlineStyleEditor::noteDialog, "Write a note for this node...", true, 120},
                      UseRow{"Details", &InlineStyleEditor::detailsDialog, "Write details for this node...", true, 120},
                      UseRow{"ChatRestyle", &InlineStyleEditor::chatRestyle, "", true, 60},
                      UseRow{"ChatInput", &InlineStyleEditor::chatInput, "Ask about this map…", false, 44}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The parameter selects the theme: true is dark, false is light. It also picks the screenshot
// names, so the two runs do not overwrite each other.
class InlineStyleEditorScreenshotTest : public ::testing::TestWithParam<bool> {};

TEST_P(InlineStyleEditorScreenshotTest, NoteEditorWithToolbar) {
    const bool dark = GetParam();
    InlineStyleController controller(QStringLiteral(
        "<p>Plain, <b>bold</b>, <i>italic</i>, <u>underlined</u>, <s>struck</s> and <mark>marked</mark>.</p>"
        "<p></p><p><mark><s><u><i><b>All five</b></i></u></s></mark> on one run.</p>"));
    QWidget window;
    // Child widgets inherit the window's palette, so setting it here themes the editor too.
    window.setPalette(testing::themePalette(dark));
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* editor = new InlineStyleEditor(&controller, InlineStyleEditor::noteDialog(), &window);
    layout->addWidget(editor);
    layout->addStretch(1);
    window.resize(552, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTextCursor cursor = editor->textEdit()->textCursor();
    // "Plain, " takes up positions 0 to 6, so 7..11 is the word "bold". Selecting it must show the
    // bold button as checked in the picture.
    cursor.setPosition(7);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    editor->textEdit()->setTextCursor(cursor);
    QApplication::processEvents();
    EXPECT_TRUE(editor->findChild<QToolButton*>(QStringLiteral("inlineStyleBold"))->isChecked());
    testing::saveScreenshot(&window, dark ? QStringLiteral("inline_style_editor_dark")
                                          : QStringLiteral("inline_style_editor_light"));
    InlineStyleController empty;
    auto* placeholder = new InlineStyleEditor(&empty, InlineStyleEditor::chatInput(), &window);
    // Index 1 puts the chat input between the note editor and the stretch, which stays last and
    // keeps both editors at the top.
    layout->insertWidget(1, placeholder);
    // The extra 70 pixels make room for the second editor, whose empty box is 44 high, and for the
    // spacing around it.
    window.resize(552, 270);
    QApplication::processEvents();
    testing::saveScreenshot(&window, dark ? QStringLiteral("inline_style_editor_with_chat_input_dark")
                                          : QStringLiteral("inline_style_editor_with_chat_input_light"));
    // empty is declared after window and so is destroyed before it. Deleting the editor here keeps
    // it from outliving its controller as a child of the window.
    delete placeholder;
}

INSTANTIATE_TEST_SUITE_P(Themes, InlineStyleEditorScreenshotTest, ::testing::Values(false, true),
                         [](const auto& caseInfo) { return caseInfo.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace idealoom
