/*
 * Glues random pieces of tags, entities, Markdown and formula delimiters into 400 texts and checks
 * that a RichContentView splits, measures and paints each one.
 */
#include "widgets/rich_content_view.h"

#include "rich_content_view_fixture.h"

#include <QApplication>
#include <QStringList>
#include <gtest/gtest.h>
#include <random>

namespace idealoom {
namespace {

// Whatever a note or a model answer holds, the view lays it out and paints without failing.
TEST(RichContentViewRobustnessTest, AnyTextLaysOutAndPaints) {
    static const QStringList pieces{
        "<", ">", "</", "<p>", "</p>", "<b>", "</b>", "<mark>", "<br/>", "&", "&amp;", "&lt;", "\n", " ", "a",
        "word ", "😀", "$", "$$", "\\(", "\\)", "\\[", "\\]", "\\\\(", "*", "**", "_", "`", "``", "#", "- ", "[",
        "](", ")", "!", "\\", "fail", "\uE000", "\uE0011", "\u2008", "\t"};
    // The fixed seed gives the same texts on every run, so a failing sample can be replayed.
    std::mt19937 random(4109);
    for (int sample = 0; sample < 400; ++sample) {
        QString text;
        for (int n = int(random() % 30); n > 0; --n)
            text += pieces[qsizetype(random() % pieces.size())];
        // Odd samples take the box renderer, even ones the default chain.
        const auto chain = sample % 2 ? testing::boxChain() : ContentRendererChain::defaultChain();
        RichContentView view(text, {std::nullopt, int(random() % 3) + 1, TextOverflow::ellipsis, chain});
        view.resize(int(random() % 300) + 1, 100);
        ASSERT_FALSE(view.parts().empty()) << text.toStdString();
        ASSERT_GE(view.heightForWidth(view.width()), 0);
        // The view is never shown; grabbing it is what makes it paint.
        view.grab();
    }
}

}  // namespace
}  // namespace idealoom
