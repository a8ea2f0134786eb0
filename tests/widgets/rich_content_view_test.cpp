/*
 * Checks how RichContentView splits a text into parts, lays them out and paints them. Most tests
 * build a view through the fixture, give it a width and then read its parts: the kind, the shown
 * text, the line count and the rectangle of each. Formulas go through a renderer chain passed in
 * the options, so a test can have them drawn as boxes, refused or recorded. Tests of line height,
 * inline formulas and palette count pixels in a painted image, and the last ones save screenshots.
 */
#include "widgets/rich_content_view.h"

#include "rich_content_view_fixture.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace idealoom {
namespace {

using Kind = RichContentPart::Kind;

class RichContentViewTest : public ::testing::Test {
protected:
    // Builds the view, sizes it without showing it and returns its parts. The width has to be set
    // before the parts are read, since wrapping and line counts depend on it. The view stays in
    // the fixture, so a test can go on to measure or paint it; the next call replaces it, while
    // the parts returned earlier are copies and remain usable.
    std::vector<RichContentPart> partsOf(const QString& text, RichContentView::Options options = {}, int width = 400) {
        view = std::make_unique<RichContentView>(text, std::move(options));
        view->resize(width, 200);
        return view->parts();
    }

    static QString repeatedParagraphs(const QString& prefix, int count) {
        QString html;
        for (int i = 1; i <= count; ++i)
            html += QStringLiteral("<p>%1 %2</p>").arg(prefix).arg(i);
        return html;
    }

    std::unique_ptr<RichContentView> view;
};

// One text and the parts expected from it, in order from top to bottom. The name ends up in the
// test's name, so it takes letters and digits only.
struct PartsRow {
    const char* name;
    const char* text;
    std::vector<std::pair<Kind, const char*>> parts;  // kind and shown text (TeX for display parts)
};

class RichContentViewPartsTest : public RichContentViewTest, public ::testing::WithParamInterface<PartsRow> {};

TEST_P(RichContentViewPartsTest, SplitsIntoFragmentsAndDisplayFormulas) {
    const PartsRow& row = GetParam();
    const auto parts = partsOf(QString::fromUtf8(row.text), {std::nullopt, std::nullopt, TextOverflow::clip, testing::boxChain()});
    // Stops the test when the counts differ, because the loop indexes both lists with the same
    // counter.
    ASSERT_EQ(parts.size(), row.parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].kind, row.parts[i].first) << i;
        // The text is compared for text parts only. For a display part the test asks just that the
        // renderer drew it, so the string in its row has no effect.
        if (parts[i].kind == Kind::text)
            EXPECT_EQ(parts[i].shownText, QString::fromUtf8(row.parts[i].second)) << i;
        else
            EXPECT_TRUE(parts[i].drawnAsFormula) << i;
    }
}

// An inline formula that is drawn stands in the shown text as the single character U+FFFC, while a
// refused one leaves its source there. A blank "$$ $$" stays as text when it is all there is, but
// between words it vanishes and still splits the text in two. A line feed inside \( and \) turns
// the formula into a display one. The line break of a paragraph next to a display formula is
// dropped, so "b\nc" has no empty line above it.
INSTANTIATE_TEST_SUITE_P(
    Rows, RichContentViewPartsTest,
    ::testing::Values(
        PartsRow{"Empty", "", {{Kind::text, ""}}},
        PartsRow{"TextOnly", "<p>One</p><p>Two</p>", {{Kind::text, "One\nTwo"}}},
        PartsRow{"DisplayBetweenWords", "<p>Energy: $$E=mc^2$$ holds</p>",
                 {{Kind::text, "Energy: "}, {Kind::displayMath, ""}, {Kind::text, " holds"}}},
        PartsRow{"BracketDisplay", "a \\[x\\] b", {{Kind::text, "a "}, {Kind::displayMath, ""}, {Kind::text, " b"}}},
        PartsRow{"DelimitersInOwnParagraphs", "<p>$$</p><p>x^2</p><p>$$</p>",
                 {{Kind::text, ""}, {Kind::displayMath, ""}, {Kind::text, ""}}},
        PartsRow{"NoEmptyLineBelowADisplayParagraph", "<p>a</p><p>$$x$$</p><p>b</p><p>c</p>",
                 {{Kind::text, "a"}, {Kind::displayMath, ""}, {Kind::text, "b\nc"}}},
        PartsRow{"BlankDisplayAlone", "$$ $$", {{Kind::text, "$$ $$"}}},
        PartsRow{"BlankDisplayBetweenWords", "a $$ $$ b", {{Kind::text, "a "}, {Kind::text, " b"}}},
        PartsRow{"InlineFormulaInsideLine", "<p>so \\(x\\) and $y$ hold</p>", {{Kind::text, "so \uFFFC and \uFFFC hold"}}},
        PartsRow{"DoubledEscapesAreSingle", "\\\\(x\\\\)", {{Kind::text, "\uFFFC"}}},
        PartsRow{"MultiLineParenIsDisplay", "\\(a\nb\\)", {{Kind::displayMath, ""}}},
        PartsRow{"RefusedInlineShowsSource", "<p>x $fail{$ y</p>", {{Kind::text, "x $fail{$ y"}}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(RichContentViewTest, DisplayFormulaTexHasTagsAndEntitiesRemoved) {
    // Keeps each span it is asked to build and declines it by returning nothing. The list is
    // mutable because build is const.
    struct Recorder : SpanRenderer {
        mutable std::vector<ContentSpan> seen;
        std::optional<RenderedSpan> build(const ContentSpan& span, const QFont&, const QColor&, qreal) const override {
            seen.push_back(span);
            return std::nullopt;
        }
    };
    // The test holds on to the shared pointer, so it can read what was recorded after the chain
    // has been moved into the view.
    auto recorder = std::make_shared<Recorder>();
    const auto parts = partsOf(QStringLiteral("<p>$$</p><p>a &lt; b</p><p>$$</p>"),
                               {std::nullopt, std::nullopt, TextOverflow::clip, ContentRendererChain({recorder})});
    // A single entry means that the view asked once for the formula, although it was built,
    // resized and read, and the formula was refused.
    ASSERT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(recorder->seen[0].kind, ContentSpanKind::displayMath);
    EXPECT_EQ(recorder->seen[0].tex, QStringLiteral("a < b"));
    // The three paragraphs collapse into one source: neither their tags nor the line breaks
    // between them are left around the TeX.
    EXPECT_EQ(recorder->seen[0].src, QStringLiteral("$$a < b$$"));
    // Not drawn: the source stands in, in the base style.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_FALSE(parts[1].drawnAsFormula);
}

// Even with nothing to draw it, a display formula splits the text and keeps a part of its own. The
// inline one stays within the text around it, as its source.
TEST_F(RichContentViewTest, WithoutARendererFormulasShowTheirSource) {
    const auto parts = partsOf(QStringLiteral("<p>Energy: $$E=mc^2$$ and $x$</p>"),
                               {std::nullopt, std::nullopt, TextOverflow::clip, ContentRendererChain()});
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_FALSE(parts[1].drawnAsFormula);
    EXPECT_EQ(parts[2].shownText, QStringLiteral(" and $x$"));
}

TEST_F(RichContentViewTest, EllipsisEndsTheTenthOfThirtyLines) {
    const auto parts = partsOf(repeatedParagraphs(QStringLiteral("line"), 30), {std::nullopt, 10, TextOverflow::ellipsis});
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].lineCount, 10);
    EXPECT_TRUE(parts[0].shownText.endsWith(QStringLiteral("\u2026"))) << parts[0].shownText.toStdString();
    EXPECT_TRUE(parts[0].shownText.startsWith(QStringLiteral("line 1\nline 2\n")));
    EXPECT_FALSE(parts[0].shownText.contains(QStringLiteral("line 11")));
}

TEST_F(RichContentViewTest, EllipsisCutsAWrappedLineSoThatItFits) {
    // One paragraph of 200 words has no breaks of its own, so the two lines come from wrapping at
    // 200 pixels alone.
    const QString words = QStringLiteral("word ").repeated(200);
    const auto parts = partsOf(words, {std::nullopt, 2, TextOverflow::ellipsis}, 200);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].lineCount, 2);
    EXPECT_TRUE(parts[0].shownText.endsWith(QStringLiteral("\u2026")));
    const qreal lineHeight = QFontMetricsF(view->font()).height();
    // If the ellipsis did not fit and wrapped, a third line would appear. Staying under three line
    // heights rules that out, with room for rounding and for a line slightly taller than the
    // metrics say.
    EXPECT_LT(parts[0].rect.height(), 3 * lineHeight);
}

TEST_F(RichContentViewTest, ClipKeepsTheFirstLinesWithoutEllipsis) {
    const auto parts = partsOf(repeatedParagraphs(QStringLiteral("line"), 30), {std::nullopt, 3, TextOverflow::clip});
    EXPECT_EQ(parts[0].lineCount, 3);
    EXPECT_FALSE(parts[0].shownText.contains(QStringLiteral("\u2026")));
}

// The limit counts per text part, not for the whole view: 30 paragraphs, a formula and 30 more
// give 10 lines, the formula and another 10 lines.
TEST_F(RichContentViewTest, EachFragmentHasItsOwnLineLimit) {
    const QString text = repeatedParagraphs(QStringLiteral("before"), 30) + QStringLiteral("$$x$$") +
                         repeatedParagraphs(QStringLiteral("after"), 30);
    const auto parts = partsOf(text, {std::nullopt, 10, TextOverflow::ellipsis, testing::boxChain()});
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].lineCount, 10);
    EXPECT_TRUE(parts[1].drawnAsFormula);
    EXPECT_EQ(parts[2].lineCount, 10);
    EXPECT_TRUE(parts[2].shownText.endsWith(QStringLiteral("\u2026")));
    // Stacked in a column, the formula set off by 6 above and below.
    EXPECT_DOUBLE_EQ(parts[1].rect.top(), parts[0].rect.bottom());
    // The space around the formula belongs to its part: 36 for the image plus 6 above and 6 below
    // make 48. That is why the rectangles touch with no gap between them.
    EXPECT_DOUBLE_EQ(parts[1].rect.height(), 36 + 12);
    EXPECT_DOUBLE_EQ(parts[2].rect.top(), parts[1].rect.bottom());
}

TEST_F(RichContentViewTest, CodeSpanIsLaidOutInMonospace) {
    // The letter i is narrow in a proportional font but takes a full cell in a monospace one, so
    // at the same width the code version needs more lines. The test relies on the application font
    // being proportional.
    const QString narrow = QStringLiteral("i").repeated(80);
    const int plainLines = partsOf(narrow, {}, 200)[0].lineCount;
    const int codeLines = partsOf(QLatin1Char('`') + narrow + QLatin1Char('`'), {}, 200)[0].lineCount;
    EXPECT_GT(codeLines, plainLines);
}

// An empty text still gives one part with one line, so the view has a height and does not collapse
// in a layout.
TEST_F(RichContentViewTest, EmptyTextIsOneEmptyLine) {
    const auto parts = partsOf(QString());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].lineCount, 1);
    EXPECT_GT(view->heightForWidth(400), 0);
}

TEST_F(RichContentViewTest, HeightFollowsTheWidth) {
    view = std::make_unique<RichContentView>(QStringLiteral("word ").repeated(100));
    // A quarter of the width needs roughly four times the lines. Asking for only more than twice
    // the height leaves room for what wrapping loses at line ends. The view is not resized here:
    // the height is worked out from the width passed in.
    EXPECT_GT(view->heightForWidth(100), 2 * view->heightForWidth(400));
}

// The callers' line heights (a chat reply's 1.45) come through the base style: every line box
// grows by that factor, the text sitting in the middle of it.
struct LineHeightRow {
    // No value means the font's own line height, which the test treats as a factor of 1.
    const char* name;
    std::optional<qreal> lineHeight;
};

class RichContentViewLineHeight : public RichContentViewTest,
                                  public ::testing::WithParamInterface<LineHeightRow> {};

// Compares a view with the given factor to a reference without one, in total height and in where
// the first ink appears. Both numbers are measured, so the test does not depend on the metrics of
// the font at hand. With a line of 20 and a factor of 1.45, ten lines should be 290 high and the
// first ink should move down by 0.45 * 20 / 2 = 4.5.
TEST_P(RichContentViewLineHeight, EachLineTakesTheFactorOfTheFontsHeight) {
    const QFont font = QApplication::font();
    const QString text = repeatedParagraphs(QStringLiteral("line"), 10);
    // The same text at the font's own line height, and the first row of ink in it.
    const auto firstInkOf = [](RichContentView& shown) {
        // The view takes its full height first, so that no line is cut off in the image.
        shown.resize(400, shown.heightForWidth(400));
        QImage image(shown.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        shown.render(&image);
        // Goes down row by row and stops at the first dark pixel, which is the top edge of the
        // first line's glyphs. Pixels paler than mid grey are passed over, as smoothed edges are
        // no reliable mark.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 128)
                    return y;
        // Reached when nothing dark was painted; the caller has to tell this from a real row.
        return -1;
    };
    RichContentView::Options own;
    own.style = RichTextStyle{font, Qt::black, QColor()};
    RichContentView reference(text, own);
    reference.resize(400, 200);
    // Each of the ten paragraphs fits on one line at this width, so a tenth of the height is one
    // line.
    const qreal line = reference.parts()[0].rect.height() / 10;
    const int referenceInk = firstInkOf(reference);

    RichContentView::Options options;
    options.style = RichTextStyle{font, Qt::black, QColor(), GetParam().lineHeight};
    const auto parts = partsOf(text, options);
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0].lineCount, 10);
    const qreal factor = GetParam().lineHeight.value_or(1.0);
    EXPECT_NEAR(parts[0].rect.height(), 10 * line * factor, 1.0) << GetParam().name;
    // The text sits in the middle of each taller line: half the extra above the first one.
    const int ink = firstInkOf(*view);
    // Without this, an image with no ink would put -1 into the sum below, which might still fall
    // within its tolerance.
    ASSERT_GE(ink, 0);
    EXPECT_NEAR(ink - referenceInk, (factor - 1) * line / 2, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Factors, RichContentViewLineHeight,
                         ::testing::Values(LineHeightRow{"fontsOwn", std::nullopt},
                                           LineHeightRow{"chatReply", 1.45},
                                           LineHeightRow{"reasoning", 1.35}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Counts the columns that hold the colour at least once, leaving a column at its first hit so that
// height does not matter. The match is exact: blended pixels do not count.
int countColumnsWith(const QImage& image, QRgb color) {
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) == color) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

TEST_F(RichContentViewTest, InlineFormulaTakesItsImageWidthInTheLine) {
    RichTextStyle style{QApplication::font(), Qt::black, QColor()};
    RichContentView withFormula(QStringLiteral("ab $x$ cd"), {style, std::nullopt, TextOverflow::clip, testing::boxChain()});
    withFormula.resize(400, withFormula.heightForWidth(400));
    const QImage shot = withFormula.grab().toImage();
    // The box is filled with one colour, so the columns showing it give the width the image takes
    // up in the line.
    EXPECT_EQ(countColumnsWith(shot, testing::BoxRenderer::fill), 40);
    // The 24-pixel image widens the line beyond the font's height.
    EXPECT_GE(withFormula.heightForWidth(400), 24);
    const auto parts = withFormula.parts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].shownText, QStringLiteral("ab \uFFFC cd"));
}

// The palette is set after the view is built, so this also covers a theme change on an existing
// view. Text is light in the dark theme, and finding light pixels shows that it was not painted in
// a colour fixed earlier.
TEST_F(RichContentViewTest, FollowsThePaletteWhenGivenNoStyle) {
    RichContentView shown(QStringLiteral("<b>x</b>"));
    shown.setPalette(testing::themePalette(true));
    shown.resize(50, shown.heightForWidth(50));
    const QImage shot = shown.grab().toImage();
    int light = 0;
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y)
            light += QColor(shot.pixel(x, y)).lightnessF() > 0.7;
    EXPECT_GT(light, 0);
}

// The parameter is true for the dark theme and false for the light one.
class RichContentViewScreenshotTest : public ::testing::TestWithParam<bool> {};

TEST_P(RichContentViewScreenshotTest, StylesLineLimitAndFormulas) {
    const bool dark = GetParam();
    QWidget window;
    window.setPalette(testing::themePalette(dark));
    window.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // Adds a small label above the next view; the window owns it, as it does the views, so nothing
    // has to be deleted here.
    const auto caption = [&](const QString& text) {
        auto* label = new QLabel(text, &window);
        QFont small = label->font();
        small.setPointSizeF(8);
        label->setFont(small);
        column->addWidget(label);
    };
    caption(QStringLiteral("Styles and inline Markdown"));
    column->addWidget(new RichContentView(
        QStringLiteral("<p><b>Bold</b>, <i>italic</i>, <u>underlined</u>, <s>struck</s> and <mark>marked</mark> text; "
                       "**strong** and `code` from Markdown.</p><p><mark><u><i><b>All at once</b></i></u></mark></p>"),
        &window));
    caption(QStringLiteral("Three lines at most, with an ellipsis"));
    column->addWidget(new RichContentView(
        QStringLiteral("<p>") + QStringLiteral("A long note that keeps going well past its line limit. ").repeated(8) +
            QStringLiteral("</p>"),
        {std::nullopt, 3, TextOverflow::ellipsis}, &window));
    caption(QStringLiteral("Formulas without a renderer show their source"));
    column->addWidget(new RichContentView(
        QStringLiteral("<p>Inline \\(a^2 + b^2\\) and $x_1$, then</p><p>$$E = mc^2$$</p><p>and on.</p>"), &window));
    caption(QStringLiteral("Formulas with a stand-in renderer"));
    column->addWidget(new RichContentView(QStringLiteral("<p>Inline $x$ in a line, then</p>$$E = mc^2$$<p>and on.</p>"),
                                          {std::nullopt, std::nullopt, TextOverflow::clip, testing::boxChain()},
                                          &window));
    // The stretch takes up the spare height, which would otherwise be shared out among the views
    // and labels.
    column->addStretch(1);
    window.resize(480, 520);
    window.show();
    // The layout gives the views their sizes when the window is shown, so the picture is taken
    // only after it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    testing::saveScreenshot(&window, dark ? QStringLiteral("rich_content_view_dark") : QStringLiteral("rich_content_view_light"));
}

INSTANTIATE_TEST_SUITE_P(Themes, RichContentViewScreenshotTest, ::testing::Values(false, true),
                         [](const auto& caseInfo) { return caseInfo.param ? "Dark" : "Light"; });

// Notes as the importers store them: XMind's keep their "xhtml:" prefix, Freeplane's write an empty
// paragraph as "<p/>". Each shows its lines, the blank one included.
TEST_P(RichContentViewScreenshotTest, ImportedNotesShowTheirLines) {
    const bool dark = GetParam();
    QWidget window;
    window.setPalette(testing::themePalette(dark));
    window.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(16, 16, 16, 16);
    auto* xmind = new RichContentView(
        QStringLiteral("<html><xhtml:p>First line of an <xhtml:strong>XMind</xhtml:strong> note</xhtml:p>"
                       "<xhtml:p/><xhtml:p>after a blank line<xhtml:br/>and a break</xhtml:p></html>"),
        &window);
    auto* freeplane = new RichContentView(
        QStringLiteral(
            "<html><body><p>A Freeplane note</p><p/><p>after its empty paragraph</p></body></html>"),
        &window);
    column->addWidget(xmind);
    column->addWidget(freeplane);
    column->addStretch(1);
    window.resize(360, 220);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The parts are read after the window is exposed, when the layout has set the width: 360 less
    // two margins of 16 leaves 328.
    ASSERT_EQ(xmind->parts().size(), 1u);
    EXPECT_EQ(xmind->parts().front().shownText,
              QStringLiteral("First line of an XMind note\n\nafter a blank line\nand a break"));
    // Four lines: the first paragraph, the blank one, and the last one split in two by its break.
    // A wrapped line would raise the count, so the window must stay wide enough for the longest
    // one.
    EXPECT_EQ(xmind->parts().front().lineCount, 4);
    ASSERT_EQ(freeplane->parts().size(), 1u);
    EXPECT_EQ(freeplane->parts().front().lineCount, 3);
    testing::saveScreenshot(&window, dark ? QStringLiteral("rich_content_view_imported_notes_dark")
                                          : QStringLiteral("rich_content_view_imported_notes_light"));
}

}  // namespace
}  // namespace idealoom

namespace idealoom {
namespace {

TEST(RichContentViewDefaultChain, TypesetsFormulasWithTheMathRenderer) {
    RichContentView view(QStringLiteral("<p>Area $\\pi r^2$ and $$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$</p>"), {});
    view.resize(400, view.heightForWidth(400));
    // Counts parts, not formulas. The inline formula sits inside a text part, so it is the display
    // one that must bring the count to at least one.
    int formulas = 0;
    for (const auto& part : view.parts())
        formulas += part.drawnAsFormula ? 1 : 0;
    EXPECT_GE(formulas, 1);
    testing::saveScreenshot(&view, "rich_content_view_typeset");
}

}  // namespace
}  // namespace idealoom
