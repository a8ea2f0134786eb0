#include "core/util/markdown_styled_html.h"
#include "core/util/rich_html.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <random>

namespace idealoom {
namespace {

// Stored notes come from imports and older versions: any text must read without failing, and
// whatever it reads as must then survive a write and a read unchanged.
QString randomMarkup(std::mt19937& random) {
    static const QStringList pieces{
        "<", ">", "</", "/>", "<p>", "</p>", "<b>", "</B>", "<mark x=1>", "<br>", "<!--", "-->", "&", "&amp;",
        "&lt", ";", "&#39;", "&nbsp;", "\n", " ", "a", "ü", "😀", "\"", "'", "$", "$$", "\\(", "\\)", "\\[", "\\]",
        "*", "_", "~~", "`", "#", "- ", "1. ", "> ", "|", "[", "](", ")", "!", "\\", "ILOMATH0ENDILO", "\t", "\r"};
    QString text;
    for (int n = int(random() % 40); n > 0; --n)
        text += pieces[qsizetype(random() % pieces.size())];
    return text;
}

TEST(RichInputRobustnessTest, AnyMarkupReadsAndThenRoundTrips) {
    std::mt19937 random(4105);
    for (int sample = 0; sample < 2000; ++sample) {
        const QString input = randomMarkup(random);
        const RichDocument document = htmlToDelta(input);
        ASSERT_FALSE(document.ops.empty());
        ASSERT_TRUE(document.plainText().endsWith(u'\n'));
        const QString stored = deltaToHtml(document);
        ASSERT_EQ(deltaToHtml(htmlToDelta(stored)), stored) << input.toStdString();
    }
}

TEST(RichInputRobustnessTest, AnyMarkdownConvertsToTheStoredForm) {
    std::mt19937 random(6102);
    for (int sample = 0; sample < 2000; ++sample) {
        const QString input = randomMarkup(random);
        const QString html = markdownToStyledHtml(input);
        if (input.trimmed().isEmpty()) {
            ASSERT_TRUE(html.isEmpty());
            continue;
        }
        // Only the elements of the form appear; everything else is escaped text.
        QString stripped = html;
        for (const char* element : {"<p>", "</p>", "<b>", "</b>", "<i>", "</i>", "<s>", "</s>", "<br>"})
            stripped.remove(QLatin1String(element));
        ASSERT_FALSE(stripped.contains(u'<')) << input.toStdString() << " -> " << html.toStdString();
    }
}

}  // namespace
}  // namespace idealoom
