/*
 * Exports maps to Markdown and HTML and checks that both keep the shape of the outline that
 * buildExportTree gives. The Markdown is parsed again with cmark-gfm and walked beside the tree,
 * while the HTML is checked by counting its tags and testing its link targets. Apart from the one
 * in the plain-text note test, the maps go through expectFaithfulExports, whether built from
 * awkward labels, taken from a small sample or read from a shared file.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include "export_fixture.h"
#include "features/export/export_tree.h"
#include "features/export/html_exporter.h"
#include "features/export/markdown_exporter.h"
#include "parsers/parser_registry.h"
#include "parsers/xmind_parser.h"
#include "platform/state/state_scope.h"
#include "support/async_helpers.h"
#include "support/screenshot.h"
#include "support/shared_test_data.h"
#include "support/text_literals.h"

namespace idealoom {
namespace testing {
// The importers' fixture builds the archive (its header clashes with this area's printers).
QByteArray xmindWithJson(const QByteArray& contentJson, const QByteArray& stylesXml);
}  // namespace testing
namespace {

using testing::q;

// Looks only at the item's direct blocks: a list in a note is a child of the quote block, so it is
// passed over. A leaf gives null, which firstMismatch takes as a list without items.
cmark_node* nestedList(cmark_node* item) {
    for (cmark_node* block = cmark_node_first_child(item); block; block = cmark_node_next(block)) {
        if (cmark_node_get_type(block) == CMARK_NODE_LIST)
            return block;
    }
    return nullptr;
}

// Walks the parsed Markdown beside the outline: the document's list holds the roots, each item's
// own nested list its children; lists inside quoted notes are no outline items. Gives the first
// place where they differ, or the empty text.
QString firstMismatch(cmark_node* list, const std::vector<ExportTreeNode>& nodes, const QString& where) {
    std::size_t index = 0;
    for (cmark_node* item = list ? cmark_node_first_child(list) : nullptr; item; item = cmark_node_next(item), ++index) {
        // This must come before nodes[index] is read below, since the Markdown may hold more items
        // than the tree.
        if (index == nodes.size())
            return QStringLiteral("an extra item at line %1 %2").arg(cmark_node_get_start_line(item)).arg(where);
        // Only the shape is compared, depth first; the label just tells where a difference lies.
        const QString inner = firstMismatch(nestedList(item), nodes[index].children,
                                            QStringLiteral("under \"%1\" (line %2)")
                                                .arg(exportLabel(nodes[index].node))
                                                .arg(cmark_node_get_start_line(item)));
        if (!inner.isEmpty())
            return inner;
    }
    // Too few items end here: a node with two children whose item has no nested list gives "0 of 2
    // items".
    if (index < nodes.size())
        return QStringLiteral("%1 of %2 items %3").arg(index).arg(nodes.size()).arg(where);
    return {};
}

QString markdownMismatch(const QByteArray& markdown, const std::vector<ExportTreeNode>& tree) {
    // The extensions can be found by name only once they are registered.
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_FOOTNOTES);
    // The extensions make more texts count as markup, such as "| a | b |" for a table, so the
    // labels are tried against them too.
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, markdown.constData(), std::size_t(markdown.size()));
    cmark_node* document = cmark_parser_finish(parser);
    std::vector<cmark_node*> lists;
    for (cmark_node* block = cmark_node_first_child(document); block; block = cmark_node_next(block)) {
        if (cmark_node_get_type(block) == CMARK_NODE_LIST)
            lists.push_back(block);
    }
    // A label that ends the list early can leave several lists at the top, so their number is
    // checked first. No list at all is right only for an empty tree.
    QString mismatch = lists.size() > 1 ? QStringLiteral("%1 top-level lists").arg(lists.size())
                                        : firstMismatch(lists.empty() ? nullptr : lists.front(), tree, QStringLiteral("at the top"));
    // cmark_parser_finish hands the document to the caller, so it is freed apart from the parser.
    cmark_node_free(document);
    cmark_parser_free(parser);
    return mismatch;
}

// Counts the nodes of all levels: a root with two children, one of which has a child, gives 1 + 2
// + 1 = 4.
std::size_t countOf(const std::vector<ExportTreeNode>& nodes) {
    std::size_t count = nodes.size();
    for (const auto& node : nodes)
        count += countOf(node.children);
    return count;
}

// Every href of the page except the footer's, which must all be web or mail addresses.
QStringList liveLinks(const QString& page) {
    static const QRegularExpression href(QStringLiteral("<a href=\"([^\"]*)\""));
    QStringList links;
    for (const auto& match : href.globalMatch(page))
        links << match.captured(1);
    // The footer's link is taken to be the last on the page. removeLast needs a list that is not
    // empty, so the page must hold at least that link.
    links.removeLast();
    return links;
}

// The name marks the failures and is also the stem of the kept files, so a second map of the same
// name overwrites the first one's pages.
void expectFaithfulExports(const MindMap& map, const QString& name) {
    const auto tree = buildExportTree(map);
    const QByteArray markdown = QCoro::waitFor(MarkdownExporter().exportMap(map));
    EXPECT_EQ(markdownMismatch(markdown, tree), QString()) << name.toStdString();

    const QByteArray html = QCoro::waitFor(HtmlExporter().exportMap(map));
    const QString page = QString::fromUtf8(html);
    // Each node must give exactly one bare "<li>"; a tag with attributes would not be counted.
    EXPECT_EQ(std::size_t(page.count(q("<li>"))), countOf(tree)) << name.toStdString();
    EXPECT_EQ(page.count(q("<ul>")), page.count(q("</ul>")));
    for (const QString& link : liveLinks(page))
        EXPECT_TRUE(HtmlExporter::isSafeHref(link)) << link.toStdString();

    // Kept for looking at in a browser.
    const QString folder = testing::testOutputDir(q("export-pages"));
    for (const auto& [extension, bytes] : {std::pair{q("html"), html}, std::pair{q("md"), markdown}}) {
        QFile out(folder + u'/' + name + u'.' + extension);
        if (out.open(QIODevice::WriteOnly))
            out.write(bytes);
    }
}

// Uses each label for a node and again for a child of it, so it is tried with and without nested
// items. With the root, the 17 labels make 35 items.
TEST(ExportStructure, HostileLabelsStayOneItemEach) {
    using testing::NodeSpec;
    const QStringList labels = {q("- dash"), q("* star"), q("+"), q("1. one"), q("2) two"), q("```"), q("~~~ tilde"),
                                q("<div>"), q("<!-- comment"), q("line\nbreak - x"), q("[a](b)"), q("> quote"),
                                q("# heading"), q("---"), q("| a | b |"), q("[^1]"), q("[x]: /url")};
    std::vector<NodeSpec> nodes{{q("r"), std::nullopt, q("Root"), std::nullopt, q("<p>- not an item</p><p>```</p>")}};
    QString parent = q("r");
    for (int i = 0; i < labels.size(); ++i) {
        const QString id = q("n") + QString::number(i);
        // Item 3 gets both a link and a note, 1 only a note and 2 neither.
        const auto link = i % 3 == 0 ? std::optional(q("https://x.org/") + QString::number(i)) : std::nullopt;
        nodes.push_back({id, parent, labels[i], link, i % 2 ? std::optional(q("<p>note</p><p>1. x</p>")) : std::nullopt});
        nodes.push_back({id + q("c"), id, labels[i]});
        // Goes one level deeper after every fourth label: n1 to n4 hang under n0, n5 to n8 under
        // n4.
        if (i % 4 == 0)
            parent = id;
    }
    expectFaithfulExports(testing::makeMap(q("Hostile"), nodes), q("hostile"));
}

// An XMind note in plain text keeps its lines through import and both exports.
TEST(ExportStructure, AnImportedPlainTextNoteKeepsItsLineBreaks) {
    // In the raw string \n stays a JSON escape, which the JSON reader turns into a line break. The
    // two spaces in the second line show whether runs of white space survive.
    const QByteArray content = R"([{"id":"s","title":"Sheet","rootTopic":{"id":"r","title":"Root",
        "notes":{"plain":{"content":"first line\nsecond  line"}}}}])";
    auto imported = testing::waitForOutcome(XMindParser().parse(testing::xmindWithJson(content, {}), q("note.xmind")));
    ASSERT_FALSE(imported.error) << imported.error->toStdString();
    const QString markdown = QString::fromUtf8(QCoro::waitFor(MarkdownExporter().exportMap(*imported.value)));
    EXPECT_TRUE(markdown.contains(q("- Root\n  > first line\n  > second  line\n"))) << markdown.toStdString();
    const QString page = QString::fromUtf8(QCoro::waitFor(HtmlExporter().exportMap(*imported.value)));
    EXPECT_TRUE(page.contains(q("<div class=\"note\">first line\nsecond  line</div>"))) << page.toStdString();
}

TEST(ExportStructure, TheSmallMapIsWrittenForTheBrowser) {
    expectFaithfulExports(testing::summerTrip(), q("summer-trip"));
}

class RealFileExport : public ::testing::TestWithParam<QString> {};

// Each shared real file that imports is exported in both formats (only its first sheet makes the
// outline); files the importers refuse are skipped with their reason.
TEST_P(RealFileExport, BothFormatsHoldTheOutline) {
    // Must come before the file is opened, because without the data the parameter is the folder
    // itself.
    IDEALOOM_SKIP_WITHOUT_SHARED_TEST_DATA();
    const QString path = GetParam();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    platform::StateScope scope;
    const MindMapParser* parser = parserRegistryProvider.in(scope).parserFor(QFileInfo(path).fileName());
    ASSERT_NE(parser, nullptr);
    auto imported = testing::waitForOutcome(parser->parse(file.readAll(), QFileInfo(path).fileName()));
    if (imported.error)
        GTEST_SKIP() << "does not import: " << imported.error->toStdString();
    // An empty tree would agree with an empty export, so the comparison below could pass without
    // having checked anything.
    EXPECT_FALSE(buildExportTree(*imported.value).empty());
    expectFaithfulExports(*imported.value, QFileInfo(path).completeBaseName());
}

// Without the shared folder one row stands for the missing files, and skips saying so.
std::vector<QString> realFiles() {
    if (testing::missingSharedTestData())
        return {testing::sharedTestFile(q("imports"))};
    std::vector<QString> files;
    QDirIterator it(testing::sharedTestFile(q("imports")), {q("*.mm"), q("*.xmind")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.push_back(it.next());
    // QDirIterator promises no order; sorting keeps the order of the tests steady.
    std::sort(files.begin(), files.end());
    return files;
}

// GoogleTest takes only letters, digits and underscores here and needs distinct names: "my-map
// 2.mm" becomes "my_map_2". Two files that differ only in extension or in replaced characters
// would clash.
INSTANTIATE_TEST_SUITE_P(SharedFiles, RealFileExport, ::testing::ValuesIn(realFiles()), [](const auto& caseInfo) {
    return QFileInfo(caseInfo.param).completeBaseName().replace(QRegularExpression(q("[^A-Za-z0-9]")), q("_")).toStdString();
});

}  // namespace
}  // namespace idealoom
