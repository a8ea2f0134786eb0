// A line height is a multiple of the font's natural line spacing (QFontMetricsF::lineSpacing:
// ascent, descent and leading), not of its size, in both text views: the detail hover card's
// 1.35, the chat's 1.45 and its reasoning's 1.35 read alike wherever they are drawn.

#include <gtest/gtest.h>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "widgets/math_markdown_view.h"
#include "widgets/rich_content_view.h"

namespace idealoom {
namespace {

class LineHeightTest : public ::testing::TestWithParam<qreal> {
protected:
    static QFont font() {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(13);
        return f;
    }
};

TEST_P(LineHeightTest, BothViewsSpaceLinesByTheFactorTimesTheNaturalLineSpacing) {
    const qreal factor = GetParam();
    const qreal expected = factor * QFontMetricsF(font()).lineSpacing();

    RichContentView::Options options;
    options.style = RichTextStyle{font(), Qt::black, QColor(), factor};
    RichContentView rich(QStringLiteral("<p>one<br>two<br>three</p>"), options);
    rich.resize(300, rich.heightForWidth(300));
    const std::vector<RichContentPart> parts = rich.parts();
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0].lineCount, 3);
    EXPECT_NEAR(parts[0].rect.height() / 3, expected, 0.5);

    MarkdownTextStyle style;
    style.family = font().family();
    style.pixelSize = 13;
    style.lineHeight = factor;
    MathMarkdownView markdown(QStringLiteral("one  \ntwo  \nthree"), style);
    markdown.resize(300, 200);
    const QTextBlock paragraph = markdown.document()->firstBlock();
    QTextLayout* lines = paragraph.layout();
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->lineCount(), 3);
    EXPECT_NEAR((lines->lineAt(2).y() - lines->lineAt(0).y()) / 2, expected, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Factors, LineHeightTest, ::testing::Values(1.0, 1.35, 1.45));

}  // namespace
}  // namespace idealoom
