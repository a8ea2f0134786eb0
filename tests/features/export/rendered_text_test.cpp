#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "core/util/bidi_isolation.h"
#include "core/util/rich_html.h"
#include "export_fixture.h"
#include "features/export/html_exporter.h"
#include "features/export/markdown_exporter.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::q;

// The text that a renderer shows of a run of inline nodes: what the HTML renderer writes out as
// text, raw HTML marked as such; the soft line breaks between a note's lines kept.
QString shownText(cmark_node* node) {
    QString text;
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        switch (cmark_node_get_type(child)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
                text += QString::fromUtf8(cmark_node_get_literal(child));
                break;
            case CMARK_NODE_SOFTBREAK:
                text += u'\n';
                break;
            case CMARK_NODE_HTML_INLINE:
                text += q("[raw html]");
                break;
            default:
                text += shownText(child);
        }
    }
    return text;
}

cmark_node* firstOfType(cmark_node* node, cmark_node_type type) {
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        if (cmark_node_get_type(child) == type)
            return child;
    }
    return nullptr;
}

struct ShownItem {
    QString label;
    QStringList noteLines;
};

// The outline's items below the root as GitHub's renderer reads them, with the app's extensions.
std::vector<ShownItem> renderedItems(const QString& markdown) {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_FOOTNOTES);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser, utf8.constData(), std::size_t(utf8.size()));
    cmark_node* document = cmark_parser_finish(parser);
    std::vector<ShownItem> items;
    cmark_node* roots = firstOfType(document, CMARK_NODE_LIST);
    cmark_node* children = roots ? firstOfType(cmark_node_first_child(roots), CMARK_NODE_LIST) : nullptr;
    for (cmark_node* item = children ? cmark_node_first_child(children) : nullptr; item;
         item = cmark_node_next(item)) {
        ShownItem shown;
        if (cmark_node* paragraph = firstOfType(item, CMARK_NODE_PARAGRAPH))
            shown.label = shownText(paragraph);
        if (cmark_node* quote = firstOfType(item, CMARK_NODE_BLOCK_QUOTE)) {
            for (cmark_node* block = cmark_node_first_child(quote); block; block = cmark_node_next(block))
                shown.noteLines << shownText(block).split(u'\n');
        }
        items.push_back(std::move(shown));
    }
    cmark_node_free(document);
    cmark_parser_free(parser);
    return items;
}

// The lines a browser shows of the page, read by Qt's HTML reader (without the white space at
// their ends, which shows as nothing).
QStringList pageLines(const QString& page) {
    QTextDocument document;
    document.setHtml(page);
    QStringList lines = document.toPlainText().split(u'\n');
    for (QString& line : lines) line = line.trimmed();
    return lines;
}

// Texts of imported files and model replies that look like markup of one kind or another.
const QStringList hostileTexts = {
    q("<iframe src=\"http://example.com/x?a=1&b=2\">"),
    q("see http://example.com/a_b*c* and https://x.org/(y)"),
    q("*https://x.org*"),
    q("go to www.example.com/path_(x)~y~ now"),
    q("ftp://files.example.org/~x~"),
    q("HTTP://EXAMPLE.COM/<b>"),
    q("<https://x.org> [x](http://y) ![i](z.png)"),
    q("mail ann_b@example.org or mailto:bob@example.org\\x"),
    q("&copy; &#60; &amp; a\\b \\* \\\\"),
    q("| a | b | ~~s~~ **b** __u__ `c`"),
    q("C:\\Users\\ann\\*.txt"),
    q("file\u202Egpj.exe"),
};

class RenderedMarkdownTest : public ::testing::TestWithParam<QString> {};

// Labels and notes read in a Markdown renderer exactly as they are written in the map.
TEST_P(RenderedMarkdownTest, ShowsTheTextAsWritten) {
    const QString text = GetParam();
    const MindMap map =
        testing::makeMap(q("M"), {{q("r"), std::nullopt, q("R")},
                                  {q("a"), q("r"), text, std::nullopt,
                                   q("<p>") + escape(text) + q("</p><p>second ") + escape(text) + q("</p>")},
                                  {q("b"), q("r"), text, q("https://example.org/")}});
    const std::vector<ShownItem> items = renderedItems(MarkdownExporter::outline(map));
    ASSERT_EQ(items.size(), 2u) << MarkdownExporter::outline(map).toStdString();
    const QString shown = isolateBidiControls(text);
    EXPECT_EQ(items[0].label, shown);
    EXPECT_EQ(items[0].noteLines, (QStringList{shown, q("second ") + shown}));
    EXPECT_EQ(items[1].label, shown);
}

class RenderedPageTest : public ::testing::TestWithParam<QString> {};

TEST_P(RenderedPageTest, ShowsTheTextAsWritten) {
    const QString text = GetParam();
    const MindMap map = testing::makeMap(
        text, {{q("r"), std::nullopt, text, std::nullopt, q("<p>") + escape(text) + q("</p>")},
               {q("b"), q("r"), text, q("javascript:alert(1)")}});
    const QString shown = isolateBidiControls(text);
    EXPECT_EQ(pageLines(HtmlExporter::page(map)).mid(0, 4),
              (QStringList{shown, shown, shown, shown + q(" (javascript:alert(1))")}));
}

INSTANTIATE_TEST_SUITE_P(Texts, RenderedMarkdownTest, ::testing::ValuesIn(hostileTexts));
INSTANTIATE_TEST_SUITE_P(Texts, RenderedPageTest, ::testing::ValuesIn(hostileTexts));

// Where each character of a line is drawn, from left to right in order of the text when nothing
// reorders it.
bool drawnInTextOrder(const QString& line) {
    QTextLayout layout(line);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    textLine.setLineWidth(100000);
    layout.endLayout();
    for (int i = 1; i <= line.size(); ++i) {
        if (textLine.cursorToX(i) < textLine.cursorToX(i - 1))
            return false;
    }
    return true;
}

// A right-to-left override in a node text would show "file" and "gpj.exe" as "fileexe.jpg".
TEST(RenderedBidiTest, NoControlReordersTheTextInEitherFormat) {
    ASSERT_FALSE(drawnInTextOrder(q("file\u202Egpj.exe"))) << "the layout applies overrides";
    for (const QString& spoof :
         {q("file\u202Egpj.exe"), q("a\u202Dbc\u2067de\u200Ff"), q("\u2069x\u202Ey\u202C")}) {
        const MindMap map = testing::makeMap(
            spoof, {{q("r"), std::nullopt, q("R")},
                    {q("a"), q("r"), spoof, std::nullopt, q("<p>") + escape(spoof) + q("</p>")}});
        const std::vector<ShownItem> items = renderedItems(MarkdownExporter::outline(map));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_TRUE(drawnInTextOrder(items[0].label)) << spoof.toStdString();
        EXPECT_TRUE(drawnInTextOrder(items[0].noteLines.value(0))) << spoof.toStdString();
        // The page's title, the node and its note each run left to right.
        const QStringList lines = pageLines(HtmlExporter::page(map));
        for (const QString& line : lines.mid(0, 4)) EXPECT_TRUE(drawnInTextOrder(line)) << line.toStdString();
    }
}

}  // namespace
}  // namespace idealoom
