#include <QHash>
#include <QSet>
#include <gtest/gtest.h>

#include "features/templates/starter_templates.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::q;

const StarterTemplate& starter(const QString& id) {
    for (const StarterTemplate& candidate : kStarterTemplates) {
        if (candidate.id == id)
            return candidate;
    }
    throw std::invalid_argument("no template " + id.toStdString());
}

// The map's tree as lines "<depth spaces>title | note", walked from the parent links in node
// order, so that both the texts and the structure are compared.
QStringList outline(const MindMap& map) {
    QHash<QString, int> depth;
    QStringList lines;
    for (const MindMapNode& node : map.nodes()) {
        const int level = node.parentId() ? depth.value(*node.parentId(), -100) + 1 : 0;
        depth.insert(node.id(), level);
        lines.append(QString(level * 2, u' ') + node.text() + (node.noteHtml() ? q(" | ") + *node.noteHtml() : QString()));
    }
    return lines;
}

struct TemplateCase {
    const char* id;
    const char* title;
    const char* subtitle;
    const char* icon;
    QStringList outline;
};

class StarterTemplateTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(StarterTemplateTest, BuildsItsTreeAsANewNativeMap) {
    const TemplateCase& c = GetParam();
    const StarterTemplate& t = starter(q(c.id));
    EXPECT_EQ(t.title, q(c.title));
    EXPECT_EQ(t.subtitle, q(c.subtitle));
    EXPECT_EQ(t.icon, q(c.icon));

    const LocalDateTime before = LocalDateTime::now();
    const MindMap map = t.build();
    EXPECT_EQ(outline(map), c.outline);

    const MindMapNode& root = map.nodes().front();
    ASSERT_EQ(map.sheets().size(), 1u);
    const Sheet& sheet = map.sheets().front();
    EXPECT_EQ(map.title(), root.text());
    EXPECT_EQ(sheet.title(), root.text());
    EXPECT_EQ(sheet.rootNodeId(), root.id());
    EXPECT_EQ(sheet.mapId(), map.id());
    EXPECT_EQ(sheet.displayOrder(), 0);
    EXPECT_EQ(map.sourceFormat(), SourceFormat::native);
    EXPECT_FALSE(map.lastOpened());
    EXPECT_TRUE(map.edges().empty() && map.namedStyles().empty() && map.boundaries().empty());
    EXPECT_GE(map.createdAt(), before);
    EXPECT_EQ(map.modifiedAt(), map.createdAt());
    EXPECT_FALSE(root.parentId());
    for (const MindMapNode& node : map.nodes()) {
        SCOPED_TRACE(node.text().toStdString());
        EXPECT_EQ(node.mapId(), map.id());
        EXPECT_EQ(node.sheetId(), sheet.id());
        EXPECT_EQ(node.createdAt(), map.createdAt());
        EXPECT_EQ(node.modifiedAt(), map.createdAt());
        EXPECT_FALSE(node.positionX() || node.positionY() || node.detailHtml() || node.link() || node.imageRef() ||
                     node.edgeStyle() || node.cloud());
        EXPECT_FALSE(node.collapsed());
        EXPECT_EQ(node.positionSide(), PositionSide::bottomOrRight);
        EXPECT_EQ(node.nodeType(), NodeType::normal);
        EXPECT_TRUE(node.icons().empty() && node.tags().empty() && node.attributes().empty() && node.summaryOf().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Templates, StarterTemplateTest,
    ::testing::Values(
        TemplateCase{"study", "Study / revision map", "Key concepts, definitions, examples, open questions", "school",
                     {q("Topic | <p>Rename this to whatever you are studying, then ask this node a question to get "
                        "started.</p>"),
                      q("  Key concepts | <p>The handful of ideas everything else hangs off.</p>"),
                      q("    Concept 1"),
                      q("  Definitions | <p>Terms you must be able to state precisely.</p>"),
                      q("  Examples | <p>Concrete cases. If you cannot give one, you do not know it yet.</p>"),
                      q("  Questions to answer | <p>Park what you do not understand here. Ask the node.</p>"),
                      q("    What am I still unsure about?"),
                      q("  Sources | <p>Where this came from \u2014 lectures, papers, links.</p>")}},
        TemplateCase{"tour", "How Idealoom works", "A short tour \u2014 try asking one of its nodes a question",
                     "explore",
                     {q("How Idealoom works | <p>A short tour. Select any node below and open its AI chat \u2014 the "
                        "answer will be about that node, not the whole map.</p>"),
                      q("  Every node is an AI context"),
                      q("    Ask about one idea | <p>Chat scoped to a single node: no noise from the rest of the "
                        "map.</p>"),
                      q("    Notes stay attached | <p>Generated explanations are pinned to the node they explain, "
                        "instead of scrolling away in a transcript.</p>"),
                      q("  AI can restructure the map"),
                      q("    Review before it lands | <p>Suggested edits are shown first. Apply or discard them as one "
                        "batch \u2014 and undo is a single step.</p>"),
                      q("  It works offline"),
                      q("    Local model | <p>Point the app at Ollama or LM Studio and nothing leaves your "
                        "machine.</p>"),
                      q("    Search by meaning | <p>Semantic search runs on-device, so it works with the network "
                        "off.</p>"),
                      q("  Your data is yours"),
                      q("    Encrypted at rest | <p>The database is AES-256 encrypted with your passphrase.</p>"),
                      q("    Stored on your device | <p>Maps live in a local database \u2014 no account, no cloud "
                        "sync.</p>")}},
        TemplateCase{"reading", "Book / paper notes", "Thesis, arguments, evidence, counterpoints, takeaways",
                     "menu_book",
                     {q("Book / paper | <p>Rename to the title. Read actively: fill Arguments and Counterpoints as you "
                        "go.</p>"),
                      q("  Thesis | <p>What is the author actually claiming? One sentence.</p>"),
                      q("  Arguments | <p>The steps that support the thesis.</p>"),
                      q("    Argument 1"),
                      q("      Evidence | <p>What backs this up \u2014 and how strong is it really?</p>"),
                      q("  Counterpoints | <p>Where it is weak, or what it ignores. The most valuable branch.</p>"),
                      q("  Key terms | <p>Vocabulary you need to follow the argument.</p>"),
                      q("  My takeaways | <p>What you would keep if you forgot everything else.</p>")}},
        TemplateCase{"decision", "Project / decision map", "Goal, options, trade-offs, decision, next steps",
                     "fork_right",
                     {q("Decision | <p>Rename to the decision you are making. Write the goal before the options \u2014 "
                        "it stops you rationalising a choice you already made.</p>"),
                      q("  Goal | <p>What does a good outcome actually look like?</p>"),
                      q("  Constraints | <p>Time, money, people, anything non-negotiable.</p>"),
                      q("  Options"),
                      q("    Option A"),
                      q("      Pros"),
                      q("      Cons"),
                      q("    Option B"),
                      q("      Pros"),
                      q("      Cons"),
                      q("  Trade-offs | <p>What you are giving up whichever way you go.</p>"),
                      q("  Decision | <p>The call, and the reason \u2014 so future-you knows why.</p>"),
                      q("  Next steps | <p>The first concrete action.</p>")}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.id); });

TEST(StarterTemplatesTest, ListsTheFourTemplatesInOrder) {
    QStringList ids;
    for (const StarterTemplate& t : kStarterTemplates)
        ids.append(t.id);
    EXPECT_EQ(ids, QStringList({q("study"), q("tour"), q("reading"), q("decision")}));
}

TEST(StarterTemplatesTest, EveryBuildHasIdsOfItsOwn) {
    const StarterTemplate& decision = starter(q("decision"));
    const MindMap first = decision.build();
    const MindMap second = decision.build();
    QSet<QString> ids;
    std::size_t total = 0;
    for (const MindMap* map : {&first, &second}) {
        ids.insert(map->id());
        ids.insert(map->sheets().front().id());
        total += 2;
        for (const MindMapNode& node : map->nodes()) {
            ids.insert(node.id());
            ++total;
        }
    }
    // Two maps, two sheets, and every node (the two "Decision" nodes and the pairs of "Pros" and
    // "Cons" included) distinct.
    EXPECT_EQ(std::size_t(ids.size()), total);
    EXPECT_EQ(outline(first), outline(second));
}

TEST(StarterTemplatesTest, NotesAreEscapedIntoOneParagraph) {
    const MindMap map = mapFrom(q("R&D <plans>"), T{q("R&D <plans>"), q("Use <b>bold</b> & \"quotes\" 'as is'"),
                                                     {T{q("Child"), std::nullopt, {}}}});
    EXPECT_EQ(map.title(), q("R&D <plans>"));
    EXPECT_EQ(map.nodes()[0].text(), q("R&D <plans>")) << "node texts are plain text, not HTML";
    EXPECT_EQ(map.nodes()[0].noteHtml(),
              std::optional<QString>(q("<p>Use &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quotes&quot; 'as is'</p>")));
    EXPECT_EQ(map.nodes()[1].noteHtml(), std::nullopt);
    EXPECT_EQ(map.nodes()[1].parentId(), std::optional<QString>(map.nodes()[0].id()));
}

}  // namespace
}  // namespace idealoom
