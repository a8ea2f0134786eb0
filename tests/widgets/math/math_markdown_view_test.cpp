/*
 * Feeds Markdown strings to a MathMarkdownView and reads back what it made of them: the blocks of
 * its QTextDocument, the character formats and the formulas() list. In the document text a typeset
 * formula stands as one object replacement character, while a formula that could not be typeset
 * stays as its source, so comparing text also tells which happened. Tests that click, scroll or
 * read the final widget height show the view and run the event loop first, because Qt lays out and
 * delivers events only then. Two screenshot tests share one long sample that mixes the block kinds
 * with formulas.
 */
#include "widgets/math_markdown_view.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace idealoom {
namespace {

// Holds seven formulas: two in the opening sentence, the display block, two in table cells, one in
// the quote and one in the footnote. The light and dark test expects exactly that number, so
// adding or removing a formula here means changing it there too.
const char* const sampleReply = R"(## Energy and the quadratic formula

Einstein's relation $E = mc^2$ links mass and energy, and the roots of \(ax^2 + bx + c = 0\) are

$$
x = \frac{-b \pm \sqrt{b^2 - 4ac}}{2a}
$$

| Quantity | Symbol | Value |
|:--|:-:|--:|
| speed of light | $c$ | 299 792 458 m/s |
| Planck constant | $h$ | 6.626e-34 J s |

1. First **bold** step with *emphasis* and `code`
2. Second step with a footnote[^1]
   - nested ~~struck~~ item
3. Third step, see [the guide](https://example.org "Guide")

- [x] done task
- [ ] open task

```python
def energy(m):
    return m * 299_792_458 ** 2
```

> A quote with $\alpha + \beta$ inside.

[^1]: The footnote text with $\sum_{k=1}^n k$.
)";

// Window and Base get the same colour, so the view's own background does not stand out from the
// page around it.
QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x1E, 0x1F, 0x24));
    palette.setColor(QPalette::Base, QColor(0x1E, 0x1F, 0x24));
    palette.setColor(QPalette::Text, QColor(0xE3, 0xE2, 0xE6));
    palette.setColor(QPalette::WindowText, QColor(0xE3, 0xE2, 0xE6));
    palette.setColor(QPalette::Link, QColor(0xA8, 0xC7, 0xFA));
    return palette;
}

QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xFA, 0xF9, 0xFD));
    palette.setColor(QPalette::Base, QColor(0xFA, 0xF9, 0xFD));
    palette.setColor(QPalette::Text, QColor(0x1A, 0x1B, 0x20));
    palette.setColor(QPalette::WindowText, QColor(0x1A, 0x1B, 0x20));
    palette.setColor(QPalette::Link, QColor(0x2B, 0x5E, 0xA8));
    return palette;
}

// A page around the view, as the chat and document pages hold it.
struct Page {
    // The final height depends on the width, so the window is sized twice: first to get it on
    // screen at the right width, then to the height the view asks for. The same 22 pixels come off
    // the width and go onto the height to allow for the space around the view; a width of 520
    // measures the view at 498.
    explicit Page(const QString& markdown, const QPalette& palette, int width = 520) {
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        // Created without a parent; addWidget() hands it to the window that owns the layout, so
        // the window deletes it and the pointer kept here must not be deleted.
        view = new MathMarkdownView(markdown);
        layout->addWidget(view);
        layout->addStretch();
        window.resize(width, 200);
        window.show();
        window.resize(width, view->heightForWidth(width - 22) + 22);
        // Delivers the pending resize and layout events, so that tests see final geometry.
        QApplication::processEvents();
    }
    QWidget window;
    MathMarkdownView* view = nullptr;
};

TEST(MathMarkdownViewScreens, replyWithEveryBlockKindInLightAndDark) {
    // std::pair deduces const char* for both names although the literals differ in length, which
    // gives the two elements the one type a braced list needs.
    for (const auto& [name, palette] : {std::pair{"math_markdown_view_light", lightPalette()},
                                        std::pair{"math_markdown_view_dark", darkPalette()}}) {
        Page page(QString::fromUtf8(sampleReply), palette);
        int typeset = 0;
        for (const auto& formula : page.view->formulas())
            typeset += formula.typeset ? 1 : 0;
        // A formula in the list may have failed to typeset, so the flags are counted rather than
        // the size of the list.
        EXPECT_EQ(typeset, 7) << name;
        testing::saveScreenshot(&page.window, QString::fromLatin1(name));
    }
}

TEST(MathMarkdownViewScreens, chatBubbleStyleSheet) {
    // A full style sheet is derived from the body style first, and then only the headings and the
    // code colours and font are replaced.
    MarkdownTextStyle body;
    body.pixelSize = 14;
    body.lineHeight = 1.45;
    MarkdownStyleSheet sheet = MarkdownStyleSheet::fromStyle(body);
    // Gives 20, 18 and 16 pixels for the first three heading levels, index 0 being level one.
    for (int level = 0; level < 3; ++level)
        sheet.headings[size_t(level)] = MarkdownTextStyle{{}, qreal(20 - 2 * level), 700, {}, {}, {}, {}};
    sheet.code = MarkdownTextStyle{QStringLiteral("monospace"), 12.0, {}, {}, {}, QColor(0, 0, 0, 18), {}};
    sheet.codeBlockBackground = QColor(0, 0, 0, 12);
    QWidget bubble;
    bubble.setPalette(lightPalette());
    bubble.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&bubble);
    auto* view = new MathMarkdownView(QString::fromUtf8(sampleReply), std::nullopt, sheet);
    layout->addWidget(view);
    bubble.resize(420, 200);
    bubble.show();
    // 398 is the bubble's width of 420 less the same 22 pixels that Page sets aside.
    bubble.resize(420, view->heightForWidth(398) + 22);
    QApplication::processEvents();
    // The sample's heading is written with ##, so it takes index 1 of the headings, which is 18
    // pixels. The search stops at the first match, and the heading is the first text in the
    // sample.
    const QTextCursor heading = view->document()->find(QStringLiteral("Energy and"));
    EXPECT_EQ(heading.charFormat().font().pixelSize(), 18);
    testing::saveScreenshot(&bubble, QStringLiteral("math_markdown_view_bubble"));
}

// Exposes the copy hook so a test can read what a selection copies.
class CopyProbe : public MathMarkdownView {
public:
    using MathMarkdownView::MathMarkdownView;
    using MathMarkdownView::createMimeDataFromSelection;
};

// Walks the blocks in document order. This includes blocks inside table cells, so a cell's text
// can be looked up like a paragraph's.
QStringList blockTexts(const MathMarkdownView& view) {
    QStringList texts;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        texts << block.text();
    return texts;
}

// Counts only formulas that were really typeset; formulas() also lists those whose source is shown
// instead.
int typesetCount(const MathMarkdownView& view) {
    int count = 0;
    for (const auto& formula : view.formulas())
        count += formula.typeset ? 1 : 0;
    return count;
}

// The one character Qt keeps in the text for an embedded object. Tests use it both to compare text
// and to find where a formula stands.
const QString object(QChar::ObjectReplacementCharacter);

// A refused formula stays in formulas() and its text comes back with the original delimiters, so
// nothing the writer typed is lost.
TEST(MathMarkdownView, formulaThatDoesNotParseShowsItsSource) {
    MathMarkdownView view(QStringLiteral("Broken $\\frac{a$ here and \\(\\nosuch\\) there"));
    ASSERT_EQ(view.formulas().size(), 2u);
    EXPECT_EQ(typesetCount(view), 0);
    EXPECT_EQ(view.document()->toPlainText(), QStringLiteral("Broken $\\frac{a$ here and \\(\\nosuch\\) there"));
}

// Read as plain Markdown, the stars in x*y*z would become emphasis and \{ would lose its
// backslash. The TeX must reach the formula unchanged, with only the delimiters taken off.
TEST(MathMarkdownView, mathWinsOverEmphasisAndEscapes) {
    MathMarkdownView view(QStringLiteral("$a_1 * b_2$ and $x*y*z$ and \\(\\{a\\}\\)"));
    ASSERT_EQ(typesetCount(view), 3);
    EXPECT_EQ(view.formulas()[1].span.tex, QStringLiteral("x*y*z"));
    EXPECT_EQ(view.formulas()[2].span.tex, QStringLiteral("\\{a\\}"));
    EXPECT_EQ(view.document()->toPlainText(), object + " and " + object + " and " + object);
}

TEST(MathMarkdownView, codeKeepsItsDollarsAndEscapedDollarsStayText) {
    // Covers inline code, an escaped dollar, a fenced block and a block indented by four spaces.
    // Only the escaped dollar changes, losing its backslash.
    MathMarkdownView view(QStringLiteral("`$x$` costs \\$5\n\n```\n$y$ \\(z\\)\n```\n\n    $w$"));
    EXPECT_TRUE(view.formulas().empty());
    const QString text = view.document()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("$x$ costs $5")));
    EXPECT_TRUE(text.contains(QStringLiteral("$y$ \\(z\\)")));
    EXPECT_TRUE(text.contains(QStringLiteral("$w$")));
}

TEST(MathMarkdownView, displayBlockStandsBetweenTheTextAroundIt) {
    MathMarkdownView view(QStringLiteral("Energy:\n$$\nE = mc^2\n$$\nholds"));
    ASSERT_EQ(view.formulas().size(), 1u);
    EXPECT_TRUE(view.formulas()[0].block);
    EXPECT_EQ(view.formulas()[0].span.tex, QStringLiteral("E = mc^2"));
    // The line break before the opening dollars turns into a space, hence the trailing one in the
    // first block. The formula then has a block to itself.
    EXPECT_EQ(blockTexts(view), (QStringList{QStringLiteral("Energy: "), object, QStringLiteral("holds")}));
}

// The kind follows from the delimiters, but block depends on where the formula stands: double
// dollars with text after them are display math that remains part of the line.
TEST(MathMarkdownView, displayDollarsInsideALineStayInTheLine) {
    MathMarkdownView view(QStringLiteral("$$x$$ and more"));
    ASSERT_EQ(view.formulas().size(), 1u);
    EXPECT_FALSE(view.formulas()[0].block);
    EXPECT_EQ(view.formulas()[0].span.kind, ContentSpanKind::displayMath);
    EXPECT_EQ(blockTexts(view), QStringList{object + QStringLiteral(" and more")});
}

TEST(MathMarkdownView, blankFormulasAndUnclosedBlocksAreOrdinaryText) {
    EXPECT_EQ(MathMarkdownView(QStringLiteral("$ $")).document()->toPlainText(), QStringLiteral("$ $"));
    // With nothing between them the delimiters are no formula, so Markdown reads each as an
    // escaped parenthesis and drops the backslash.
    EXPECT_EQ(MathMarkdownView(QStringLiteral("\\( \\)")).document()->toPlainText(), QStringLiteral("( )"));
    MathMarkdownView unclosed(QStringLiteral("$$\nx^2 and no closer"));
    EXPECT_TRUE(unclosed.formulas().empty());
    // Without a closing pair the text is an ordinary paragraph, in which the line break counts as
    // a space.
    EXPECT_EQ(unclosed.document()->toPlainText(), QStringLiteral("$$ x^2 and no closer"));
}

TEST(MathMarkdownView, delimiterFormsFromModelRepliesAllTypeset) {
    // After C++ escaping the first form has two backslashes before each parenthesis, and the
    // second runs over a line break.
    MathMarkdownView view(QStringLiteral("\\\\(x\\\\) and \\(a\nb\\) and \\[y\\] and $z$"));
    EXPECT_EQ(typesetCount(view), 4);
    EXPECT_EQ(view.formulas()[1].span.kind, ContentSpanKind::displayMath);  // written over two lines
}

TEST(MathMarkdownView, orderedListsKeepTheirNumbersAndTablesTheirCells) {
    // The fenced block ends the first list, so the second one has to start at 4 from its own
    // marker instead of counting from 1.
    MathMarkdownView view(QStringLiteral("3. three\n\n```\nx\n```\n\n4. four\n\n| a | b |\n|---|---|\n| $p|q$ | 2 |"));
    const QStringList texts = blockTexts(view);
    EXPECT_TRUE(texts.contains(QStringLiteral("3.\tthree")));
    EXPECT_TRUE(texts.contains(QStringLiteral("4.\tfour")));
    EXPECT_TRUE(texts.contains(object));  // the pipe inside the formula does not split the cell
    EXPECT_TRUE(texts.contains(QStringLiteral("2")));
    EXPECT_EQ(typesetCount(view), 1);
}

TEST(MathMarkdownView, overIndentedListTextIsNoCodeBlock) {
    // Eight spaces less the two of the item's own indent leave six, which CommonMark would take
    // for indented code. Here it must come out as text, with no frame in the document.
    MathMarkdownView view(QStringLiteral("- item\n\n        continued text"));
    EXPECT_TRUE(blockTexts(view).contains(QStringLiteral("continued text")));
    EXPECT_FALSE(view.document()->rootFrame()->childFrames().size() > 0);
}

TEST(MathMarkdownView, tappedLinkReportsTextTargetAndTitle) {
    // Declared before the view because the callback holds a reference to it.
    QStringList tapped;
    MathMarkdownView view(QStringLiteral("See [the guide](https://example.org/a \"Guide\") now."), std::nullopt, std::nullopt,
                          true, [&](const QString& text, const QString& href, const QString& title) {
                              tapped << text << href << title;
                          });
    view.resize(400, 100);
    view.show();
    QApplication::processEvents();
    // Searches for one word of the link, yet the callback must report the whole link text. The
    // search leaves the cursor at the end of the word, and the click goes there.
    QTextCursor cursor = view.document()->find(QStringLiteral("guide"));
    ASSERT_FALSE(cursor.isNull());
    cursor.clearSelection();
    const QPoint point = view.cursorRect(cursor).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
    EXPECT_EQ(tapped, (QStringList{QStringLiteral("the guide"), QStringLiteral("https://example.org/a"), QStringLiteral("Guide")}));
}

TEST(MathMarkdownView, wideDisplayFormulaScrollsSidewaysInsideANarrowView) {
    // Twelve repeats of two terms and a final a_n make 25 terms, far wider than a page of 260
    // pixels. The formula must be cut to a visible part while the view itself keeps within the
    // page.
    const QString wide = QStringLiteral("Sum:\n\n$$\n") + QStringLiteral("a_1 + a_2 + ").repeated(12) +
                         QStringLiteral("a_n\n$$\n\nafter");
    Page page(wide, lightPalette(), 260);
    testing::saveScreenshot(&page.window, QStringLiteral("math_markdown_view_narrow"));
    ASSERT_EQ(page.view->formulas().size(), 1u);
    const auto& formula = page.view->formulas()[0];
    ASSERT_TRUE(formula.typeset);
    EXPECT_LT(formula.visibleWidth, formula.rendered.width);
    EXPECT_LE(page.view->width(), 260);

    const QPoint over = page.view->cursorRect(page.view->document()->find(object)).center();
    // The movement is given as an angle delta, with no pixel delta. A negative horizontal value
    // moves towards the right end, so the offset grows from zero.
    QWheelEvent wheel(over, page.view->viewport()->mapToGlobal(over), {}, QPoint(-240, 0), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(page.view->viewport(), &wheel);
    EXPECT_GT(page.view->formulas()[0].scrollX, 0);
    testing::saveScreenshot(&page.window, QStringLiteral("math_markdown_view_narrow_scrolled"));
    // A step far beyond the left edge is held at an offset of zero.
    EXPECT_FALSE(page.view->scrollFormula(0, -1e6) && page.view->scrollFormula(0, -1));  // stops at the start
    EXPECT_DOUBLE_EQ(page.view->formulas()[0].scrollX, 0);
}

TEST(MathMarkdownView, copiedFormulasCarryTheirSource) {
    CopyProbe view(QStringLiteral("Area $\\pi r^2$ of a circle"));
    view.selectAll();
    // The caller owns the returned object, so it goes straight into a unique_ptr.
    std::unique_ptr<QMimeData> mime(view.createMimeDataFromSelection());
    EXPECT_EQ(mime->text(), QStringLiteral("Area $\\pi r^2$ of a circle"));
}

TEST(MathMarkdownView, isAsTallAsItsContent) {
    MathMarkdownView view(QString::fromUtf8(sampleReply));
    // Heights can be asked for before the view is shown. Narrower text wraps into more lines and
    // needs more height.
    const int narrow = view.heightForWidth(240);
    const int wide = view.heightForWidth(700);
    EXPECT_GT(narrow, wide);
    view.resize(700, 10);
    view.show();
    QApplication::processEvents();
    // The view was given a height of only 10, so a minimum near the measured height shows that it
    // claims its full content height itself.
    EXPECT_NEAR(view.minimumHeight(), wide, 2);
}

TEST(MathMarkdownView, shallowInlineFormulaKeepsTheLineHeightOfText) {
    MarkdownTextStyle spaced;
    spaced.lineHeight = 1.45;
    const int withMath = MathMarkdownView(QStringLiteral("a $x^2$ b"), spaced).heightForWidth(400);
    const int plain = MathMarkdownView(QStringLiteral("a x b"), spaced).heightForWidth(400);
    // Two pixels of slack allow for rounding, but not for a line pushed apart by the superscript.
    EXPECT_NEAR(withMath, plain, 2);
    // A deep formula may make its line taller, but it still sits on the line.
    const int deep = MathMarkdownView(QStringLiteral("a $\\frac{x}{y_1}$ b"), spaced).heightForWidth(400);
    EXPECT_GT(deep, plain);
    EXPECT_LT(deep, 3 * plain);
}

TEST(MathMarkdownView, unselectableViewStillOpensLinks) {
    MathMarkdownView view(QStringLiteral("[x](y)"), std::nullopt, std::nullopt, false);
    EXPECT_FALSE(view.textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(view.textInteractionFlags() & Qt::LinksAccessibleByMouse);
}

TEST(MathMarkdownView, styleSetsTheBodyAndItsDerivedElements) {
    MarkdownTextStyle style;
    style.pixelSize = 20;
    style.color = QColor(0x11, 0x22, 0x33);
    MathMarkdownView view(QStringLiteral("plain **strong** `code`"), style);
    // Strong text changes only the weight and takes its size and colour from the body style.
    QTextCursor cursor = view.document()->find(QStringLiteral("strong"));
    EXPECT_EQ(cursor.charFormat().fontWeight(), 700);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(cursor.charFormat().font().pixelSize(), 20);
    QTextCursor code = view.document()->find(QStringLiteral("code"));
    EXPECT_TRUE(code.charFormat().font().families().contains(QStringLiteral("DejaVu Sans Mono")));
}

}  // namespace
}  // namespace idealoom
