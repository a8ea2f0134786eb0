/*
 * Checks the controller that holds a note as a text document and turns it to and from its stored
 * HTML. Loading fills the document, selections and styles change it, and toHtml gives none for an
 * empty note, the original bytes for an unedited one and the controller's own form after an edit.
 * Many tests edit through a QTextCursor on the document, behind the controller's back, so the
 * controller has to follow the document and not just its own methods.
 */
#include "features/editor/inline_style_controller.h"

#include "inline_style_fixture.h"

#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace idealoom {
namespace {

TEST(InlineStyleControllerTest, NoneEmptyAndBlankHtmlGiveAnEmptyDocument) {
    for (const std::optional<QString>& html :
         {std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(QStringLiteral(" \n\t"))}) {
        InlineStyleController controller(html);
        // An empty QTextDocument still counts the end of its one paragraph as a character, so 1 is
        // the smallest length.
        EXPECT_EQ(controller.length(), 1);
        EXPECT_EQ(controller.toHtml(), std::nullopt);
        EXPECT_EQ(controller.plainText(), QString());
    }
}

// Notes as the program stores them and as imports and older versions left them: opening and
// saving without an edit must give back the same bytes.
class StoredNoteRoundTripTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(StoredNoteRoundTripTest, UneditedNoteIsByteIdentical) {
    const QString stored = QString::fromUtf8(GetParam().second);
    InlineStyleController controller(stored);
    // Stops here on a missing result, because the next line dereferences it.
    ASSERT_TRUE(controller.toHtml().has_value());
    EXPECT_EQ(*controller.toHtml(), stored);
}

// Several rows hold HTML the controller would not write itself, such as strong, div or a styled
// mark. They come back unchanged only because the stored text is returned as it was, not built
// again from the document.
INSTANTIATE_TEST_SUITE_P(
    Notes, StoredNoteRoundTripTest,
    ::testing::Values(std::pair{"OneLine", "<p>a</p>"}, std::pair{"BlankLineBetween", "<p>a</p><p></p><p>b</p>"},
                      std::pair{"LeadingBlankLine", "<p></p><p>a</p>"},
                      std::pair{"AllFive", "<p><mark><s><u><i><b>x</b></i></u></s></mark> y</p>"},
                      std::pair{"Escapes", "<p>&quot;&amp;&lt;&gt; it's</p>"},
                      std::pair{"Spaces", "<p>  two  spaces  </p>"},
                      std::pair{"AdjacentEqualRuns", "<p><b>a</b><b>b</b></p>"},
                      std::pair{"ForeignStrong", "<strong>x</strong> and <em>y</em>"},
                      std::pair{"ForeignDivsAndBreaks", "<div>a</div><div>b<br/>c</div>"},
                      std::pair{"ForeignList", "<ul><li>one</li><li>two</li></ul>"},
                      std::pair{"LineFeedBetweenParagraphs", "<p>x</p>\n<p>y</p>"},
                      std::pair{"MarkWithColour", "<p><mark style=\"background:#0f0\">x</mark></p>"},
                      std::pair{"UnknownEntity", "<p>&copy; 2026</p>"}, std::pair{"Math", "<p>$x_1$ and $$y$$</p>"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.first); });

TEST(InlineStyleControllerTest, EditedForeignNoteIsWrittenInTheStoredForm) {
    InlineStyleController controller(QStringLiteral("<strong>x</strong><div>y</div>"));
    QTextCursor cursor(controller.textDocument());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("!"));
    // One typed character is enough to have the whole note rewritten, including the parts that
    // were not touched: strong becomes b and the text goes into a p.
    EXPECT_EQ(controller.toHtml(), QStringLiteral("<p><b>x</b>y!</p>"));
    // Undoing the edit is no edit.
    controller.textDocument()->undo();
    EXPECT_EQ(controller.toHtml(), QStringLiteral("<strong>x</strong><div>y</div>"));
}

TEST(InlineStyleControllerTest, SpacesOnlyGiveAParagraphButNoPlainText) {
    // Spaces count as content for the stored note, which keeps all three, but plainText trims them
    // away.
    InlineStyleController controller;
    QTextCursor(controller.textDocument()).insertText(QStringLiteral("   "));
    EXPECT_EQ(controller.toHtml(), QStringLiteral("<p>   </p>"));
    EXPECT_EQ(controller.plainText(), QString());
}

TEST(InlineStyleControllerTest, PlainTextIsTrimmedAndKeepsLineEnds) {
    // Only the outer spaces go, even when they sit inside a paragraph; the line end between a and
    // b stays.
    InlineStyleController controller(QStringLiteral("<p> <b>a</b></p><p>b </p>"));
    EXPECT_EQ(controller.plainText(), QStringLiteral("a\nb"));
}

TEST(InlineStyleControllerTest, ClearEmptiesAndCollapsesAtStart) {
    InlineStyleController controller(QStringLiteral("<p><b>abc</b></p><p>d</p>"));
    // A selection inside bold text, so that clearing has both a range to collapse and an active
    // style to drop.
    controller.setSelection({1, 3});
    controller.clear();
    EXPECT_EQ(controller.length(), 1);
    EXPECT_EQ(controller.selection(), (TextSelection{0, 0}));
    EXPECT_EQ(controller.toHtml(), std::nullopt);
    EXPECT_FALSE(controller.isActive(InlineStyle::bold));
    // Clearing an empty note again must do no harm, and the length stays 1.
    controller.clear();
    EXPECT_EQ(controller.length(), 1);
}

TEST(InlineStyleControllerTest, SoftLineBreakIsStoredAsALineEnd) {
    InlineStyleController controller;
    // Qt's character for a line break inside a paragraph. It has no stored form of its own, so the
    // note comes back as two paragraphs.
    QTextCursor(controller.textDocument()).insertText(QStringLiteral("a") + QChar(QChar::LineSeparator) + "b");
    EXPECT_EQ(controller.toHtml(), QStringLiteral("<p>a</p><p>b</p>"));
}

struct FormatRow {
    const char* name;
    const char* html;
    // Caret positions, start first or end first. A line end takes one position: in ab and cd, 1 to
    // 4 covers b, the line end and c.
    TextSelection selection;
    InlineStyle style;
    bool on;
    const char* expected;
};

class FormatSelectionTest : public ::testing::TestWithParam<FormatRow> {};

TEST_P(FormatSelectionTest, ChangesOnlyTheSelectedRange) {
    const FormatRow& row = GetParam();
    InlineStyleController controller(QString::fromUtf8(row.html));
    controller.setSelection(row.selection);
    controller.formatSelection(row.style, row.on);
    // A missing result is turned into an empty string, so it fails as a difference instead of
    // being dereferenced.
    EXPECT_EQ(controller.toHtml().value_or(QString()), QString::fromUtf8(row.expected));
    EXPECT_EQ(controller.isActive(row.style), row.on);
}

// BackwardSelection runs from 3 to 0 and styles the same text as 0 to 3 would. AcrossLines closes
// and reopens the tag at the paragraph border. StrikeKeepsBold splits the bold run in two and
// writes the s outside the b. The last row removes a mark that carries a style attribute as well.
INSTANTIATE_TEST_SUITE_P(
    Rows, FormatSelectionTest,
    ::testing::Values(
        FormatRow{"BoldWord", "<p>one two</p>", {4, 7}, InlineStyle::bold, true, "<p>one <b>two</b></p>"},
        FormatRow{"BackwardSelection", "<p>one two</p>", {3, 0}, InlineStyle::italic, true, "<p><i>one</i> two</p>"},
        FormatRow{"AcrossLines", "<p>ab</p><p>cd</p>", {1, 4}, InlineStyle::underline, true,
                  "<p>a<u>b</u></p><p><u>c</u>d</p>"},
        FormatRow{"StrikeKeepsBold", "<p><b>ab</b></p>", {0, 1}, InlineStyle::strike, true,
                  "<p><s><b>a</b></s><b>b</b></p>"},
        FormatRow{"RemoveBoldFromPart", "<p><b>abc</b></p>", {1, 2}, InlineStyle::bold, false,
                  "<p><b>a</b>b<b>c</b></p>"},
        FormatRow{"HighlightSetsMark", "<p>ab</p>", {0, 2}, InlineStyle::background, true, "<p><mark>ab</mark></p>"},
        FormatRow{"RemoveAnyBackground", "<p><mark style=\"x\">ab</mark> c</p>", {0, 2}, InlineStyle::background, false,
                  "<p>ab c</p>"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(InlineStyleControllerTest, RangeIsActiveOnlyWhenEveryCharacterHasTheStyle) {
    InlineStyleController controller(QStringLiteral("<p><b>ab</b>c</p>"));
    controller.setSelection({0, 2});
    EXPECT_TRUE(controller.isActive(InlineStyle::bold));
    // Now takes in the plain c, and a single character without the style makes the whole range
    // inactive.
    controller.setSelection({0, 3});
    EXPECT_FALSE(controller.isActive(InlineStyle::bold));
}

TEST(InlineStyleControllerTest, CollapsedSelectionStylesTheTextTypedNext) {
    InlineStyleController controller(QStringLiteral("<p>a</p>"));
    // An empty range after the a has no text to change, so the style is kept for what is typed
    // there.
    controller.setSelection({1, 1});
    controller.formatSelection(InlineStyle::bold, true);
    EXPECT_TRUE(controller.isActive(InlineStyle::bold));
    // Uses the controller's own cursor, unlike the other edits in these tests, because the chosen
    // style belongs to its caret.
    QTextCursor cursor = controller.textCursor();
    cursor.insertText(QStringLiteral("b"));
    EXPECT_EQ(controller.toHtml(), QStringLiteral("<p>a<b>b</b></p>"));
}

TEST(InlineStyleControllerTest, SelectionIsClampedToTheDocument) {
    InlineStyleController controller(QStringLiteral("<p>abc</p>"));
    controller.setSelection({-4, 99});
    // The length is 4 with the paragraph's end, but the last place for the caret is 3, after the
    // c.
    EXPECT_EQ(controller.selection(), (TextSelection{0, 3}));
}

TEST(InlineStyleControllerTest, ReportsChangesOfDocumentAndSelection) {
    InlineStyleController controller(QStringLiteral("<p>abc</p>"));
    int changes = 0;
    QObject::connect(&controller, &InlineStyleController::changed, [&] { ++changes; });
    controller.setSelection({0, 1});
    // Exactly one signal for each change: a second one for the same step would fail here or below.
    EXPECT_EQ(changes, 1);
    QTextCursor(controller.textDocument()).insertText(QStringLiteral("x"));
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace idealoom
