#include "widgets/growing_markdown.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <QTextBlock>
#include <QTextDocument>

#include "widgets/math_markdown_view.h"

namespace idealoom {
namespace {

// What a growing text is split into, fed in parts of the given size: the pieces handed out as
// they were completed, and the block still open at the end.
struct Split {
    QStringList pieces;
    QString open;
};

Split splitIn(const QString& text, qsizetype partSize, qsizetype limit) {
    GrowingMarkdown growth(limit);
    Split split;
    for (qsizetype at = 0; at < text.size(); at += partSize)
        split.pieces += growth.append(QStringView(text).mid(at, partSize));
    split.open = growth.open();
    return split;
}

struct GrowthCase {
    const char* name;
    QString text;
    qsizetype limit;
    QStringList pieces;
    QString open;
};

class GrowingMarkdownSplits : public ::testing::TestWithParam<GrowthCase> {};

// Arrived whole. Where no block passes the limit, it is cut at the same places however it arrives,
// a character or a few at a time.
TEST_P(GrowingMarkdownSplits, IntoWholeBlocksAndTheOneStillGrowing) {
    const GrowthCase& c = GetParam();
    QList<qsizetype> arrivals{c.text.size()};
    if (c.limit >= c.text.size())
        arrivals << 1 << 7;
    EXPECT_EQ(splitIn(c.text, c.text.size(), c.limit).pieces, c.pieces);
    for (const qsizetype part : arrivals) {
        const Split split = splitIn(c.text, part, c.limit);
        EXPECT_EQ(split.pieces.join(QString()), c.pieces.join(QString())) << "parts of " << part;
        EXPECT_EQ(split.open, c.open) << "parts of " << part;
    }
}

const QString longLine = QString(70, u'a') + u' ' + QString(30, u'b');

INSTANTIATE_TEST_SUITE_P(
    Table, GrowingMarkdownSplits,
    ::testing::Values(
        GrowthCase{
            "paragraphsEndAtBlankLines", "One\ntwo\n\nThree\n\nFo", 1000, {"One\ntwo\n\nThree\n\n"}, "Fo"},
        GrowthCase{
            "aFenceKeepsItsBlankLines", "```\na\n\nb\n```\n\nafter", 1000, {"```\na\n\nb\n```\n\n"}, "after"},
        GrowthCase{
            "inlineTripleBackticksOpenNoFence", "```x``` here\n\nnext", 1000, {"```x``` here\n\n"}, "next"},
        GrowthCase{
            "aDisplayBlockKeepsItsBlankLines", "$$\nx\n\ny\n$$\n\nz", 1000, {"$$\nx\n\ny\n$$\n\n"}, "z"},
        GrowthCase{"aBracketDisplayBlockToo", "\\[\nx\n\n\\]\n\nz", 1000, {"\\[\nx\n\n\\]\n\n"}, "z"},
        GrowthCase{"aLongBlockIsCutAtItsLastLineEnd",
                   QString(40, u'a') + "\n" + QString(40, u'b') + "\n" + "cc",
                   64,
                   {QString(40, u'a') + "\n" + QString(40, u'b') + "\n"},
                   "cc"},
        GrowthCase{"aLongLineIsCutAtASpace", longLine, 64, {QString(70, u'a') + u' '}, QString(30, u'b')},
        GrowthCase{"aLongCodeBlockIsClosedAndOpenedAgain",
                   "```py\n" + QString(40, u'a') + "\n" + QString(40, u'b') + "\nend",
                   64,
                   {"```py\n" + QString(40, u'a') + "\n" + QString(40, u'b') + "\n```\n"},
                   "```py\nend"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Cut wherever its arrival makes it grow past the limit, the text is all there, in order, and the
// part still growing stays near the limit.
TEST(GrowingMarkdown, ALongTextLosesNothingHoweverItArrives) {
    QString text;
    for (int i = 0; i < 300; ++i)
        text += i % 7 == 0 ? QStringLiteral("\n\n") : QStringLiteral("word%1 ").arg(i);
    text += QString(500, u'x');
    for (const qsizetype part : {1, 5, 64, 1000}) {
        GrowingMarkdown growth(128);
        QString joined;
        for (qsizetype at = 0; at < text.size(); at += part) {
            joined += growth.append(QStringView(text).mid(at, part)).join(QString());
            EXPECT_LE(growth.open().size(), 128 + part);
        }
        EXPECT_EQ(joined + growth.open(), text) << "parts of " << part;
    }
}

TEST(GrowingMarkdown, FinishHandsOutWhatIsLeftAndStartsAgain) {
    GrowingMarkdown growth(64);
    growth.append(QStringLiteral("```py\n") + QString(100, u'a') + QStringLiteral("\nmore"));
    EXPECT_EQ(growth.finish(), "```py\nmore");
    EXPECT_EQ(growth.open(), "");
    EXPECT_EQ(growth.append(u"plain\n\n"), QStringList{"plain\n\n"});
}

// Each piece is whole Markdown: a code block cut in two shows as two code blocks, not as text.
TEST(GrowingMarkdown, EveryPieceOfACutCodeBlockIsCode) {
    QString code = QStringLiteral("```\n");
    for (int i = 0; i < 40; ++i) code += QStringLiteral("line %1 of the code\n").arg(i);
    code += QStringLiteral("```\n");
    GrowingMarkdown growth(200);
    QStringList pieces;
    for (qsizetype at = 0; at < code.size(); at += 50) pieces += growth.append(QStringView(code).mid(at, 50));
    pieces << growth.finish();
    ASSERT_GT(pieces.size(), 2);
    for (const QString& piece : pieces) {
        EXPECT_TRUE(piece.startsWith("```\n")) << piece.toStdString();
        EXPECT_TRUE(piece.trimmed().endsWith("```")) << piece.toStdString();
    }
}

QString wordsOf(const QString& text) {
    return text.simplified();
}

// Appending builds after what is there: the blocks built before stay the very same blocks, and
// the whole shows the same text as the same Markdown built at once.
TEST(MathMarkdownViewGrowth, AppendingLeavesTheBuiltBlocksAlone) {
    MathMarkdownView grown(QString{});
    grown.appendBlocks(QStringLiteral("# Title\n\nFirst paragraph with $x^2$.\n\n"));
    QTextBlock first = grown.document()->firstBlock();
    first.setUserState(42);
    grown.appendBlocks(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\n"));
    grown.appendBlocks(QStringLiteral("```\ncode\n```\n\n"));
    grown.appendBlocks(QStringLiteral("- item\n- item two\n\nLast $y$ words."));
    EXPECT_EQ(grown.document()->firstBlock().userState(), 42);
    EXPECT_EQ(grown.formulas().size(), 2u);

    const MathMarkdownView whole(grown.data());
    EXPECT_EQ(wordsOf(grown.document()->toPlainText()), wordsOf(whole.document()->toPlainText()));
    // The spacing below each piece comes back when the next one follows; the last one has none.
    EXPECT_EQ(grown.document()->lastBlock().blockFormat().bottomMargin(), 0);
    EXPECT_GT(grown.document()->findBlockByNumber(1).blockFormat().bottomMargin(), 0);

    // A new theme builds it again, piece by piece: the same text.
    const QString before = grown.document()->toPlainText();
    QPalette dark = grown.palette();
    dark.setColor(QPalette::Text, Qt::white);
    grown.setPalette(dark);
    EXPECT_EQ(grown.document()->toPlainText(), before);
    EXPECT_EQ(grown.formulas().size(), 2u);
}

// A view let go keeps its text and height and holds no document; restored, it shows the same.
TEST(MathMarkdownViewGrowth, AReleasedDocumentKeepsItsTextAndHeight) {
    MathMarkdownView view(QString{});
    view.appendBlocks(QStringLiteral("# Title\n\nSome $x$ text.\n\n"));
    view.appendBlocks(QStringLiteral("```\ncode\n```\n\nMore."));
    view.resize(400, 300);
    view.show();
    QApplication::processEvents();
    const QString text = view.document()->toPlainText();
    const int height = view.minimumHeight();
    ASSERT_GT(height, 0);
    view.releaseDocument();
    EXPECT_TRUE(view.isDocumentReleased());
    EXPECT_TRUE(view.document()->isEmpty());
    EXPECT_TRUE(view.formulas().empty());
    EXPECT_EQ(view.minimumHeight(), height);
    EXPECT_EQ(view.heightForWidth(400), height);
    // A new theme meanwhile is taken when it is built again.
    QPalette dark = view.palette();
    dark.setColor(QPalette::Text, Qt::white);
    view.setPalette(dark);
    EXPECT_TRUE(view.document()->isEmpty());
    view.restoreDocument();
    EXPECT_FALSE(view.isDocumentReleased());
    EXPECT_EQ(view.document()->toPlainText(), text);
    EXPECT_EQ(view.formulas().size(), 1u);
}

}  // namespace
}  // namespace idealoom
