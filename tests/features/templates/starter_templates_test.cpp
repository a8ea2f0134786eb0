#include <gtest/gtest.h>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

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

// What a template's tree must be, whatever its texts say: the root that titles the map, and the
// number of nodes of the tree.
struct TemplateCase {
    const char* id;
    const char* root;
    int nodes;
};

// A text as a user reads it: not blank, not padded, its long dashes real ones (a hyphen between
// spaces, a doubled hyphen or UTF-8 read as Latin-1 would show where an em dash belongs).
void expectReadable(const QString& text, const char* what) {
    EXPECT_FALSE(text.trimmed().isEmpty()) << what;
    EXPECT_EQ(text, text.trimmed()) << what << ": " << text.toStdString();
    for (const char* wrong : {" - ", "--", "\u00e2\u0080", "\ufffd"})
        EXPECT_FALSE(text.contains(q(wrong))) << what << ": " << text.toStdString();
}

class StarterTemplateTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(StarterTemplateTest, BuildsItsTreeAsANewNativeMap) {
    const TemplateCase& c = GetParam();
    const StarterTemplate& t = starter(q(c.id));
    expectReadable(t.title, "title");
    expectReadable(t.subtitle, "subtitle");
    EXPECT_TRUE(QRegularExpression(q("^[a-z_]+$")).match(t.icon).hasMatch())
        << "a Material Icons ligature: " << t.icon.toStdString();

    const LocalDateTime before = LocalDateTime::now();
    const MindMap map = t.build();
    ASSERT_EQ(int(map.nodes().size()), c.nodes);

    const MindMapNode& root = map.nodes().front();
    EXPECT_EQ(root.text(), q(c.root));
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

    // One tree in pre-order: every node but the root has a parent listed before it, ids are the
    // map's own, and no two children of one parent share a title.
    QSet<QString> listed;
    QHash<QString, QStringList> childTitles;
    for (const MindMapNode& node : map.nodes()) {
        SCOPED_TRACE(node.text().toStdString());
        EXPECT_FALSE(listed.contains(node.id())) << "ids are unique";
        if (node.id() != root.id()) {
            ASSERT_TRUE(node.parentId()) << "only the root has no parent";
            EXPECT_TRUE(listed.contains(*node.parentId())) << "its parent comes before it";
            childTitles[*node.parentId()].append(node.text());
        }
        listed.insert(node.id());
        expectReadable(node.text(), "node title");
        if (node.noteHtml()) {
            const QString& note = *node.noteHtml();
            ASSERT_TRUE(note.startsWith(q("<p>")) && note.endsWith(q("</p>"))) << note.toStdString();
            const QString inner = note.mid(3, note.size() - 7);
            expectReadable(inner, "note");
            EXPECT_FALSE(inner.contains(u'<')) << "one paragraph: " << note.toStdString();
        }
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
    for (auto siblings = childTitles.cbegin(); siblings != childTitles.cend(); ++siblings) {
        const QStringList& titles = siblings.value();
        EXPECT_EQ(QSet<QString>(titles.begin(), titles.end()).size(), titles.size())
            << titles.join(q(", ")).toStdString();
    }

    // Every node is reached from the root by its children.
    QHash<QString, QStringList> childIds;
    for (const MindMapNode& node : map.nodes()) {
        if (node.parentId())
            childIds[*node.parentId()].append(node.id());
    }
    QStringList reach{root.id()};
    for (int i = 0; i < reach.size(); ++i) {
        reach += childIds.value(reach[i]);
    }
    EXPECT_EQ(int(reach.size()), c.nodes);
}

INSTANTIATE_TEST_SUITE_P(Templates, StarterTemplateTest,
                         ::testing::Values(TemplateCase{"study", "Topic", 8},
                                           TemplateCase{"tour", "How Idealoom works", 12},
                                           TemplateCase{"reading", "Book / paper", 8},
                                           TemplateCase{"decision", "Decision", 13}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.id); });

TEST(StarterTemplatesTest, TitlesAndSubtitlesAreUnique) {
    QSet<QString> titles;
    QSet<QString> subtitles;
    for (const StarterTemplate& t : kStarterTemplates) {
        titles.insert(t.title);
        subtitles.insert(t.subtitle);
    }
    EXPECT_EQ(std::size_t(titles.size()), kStarterTemplates.size());
    EXPECT_EQ(std::size_t(subtitles.size()), kStarterTemplates.size());
}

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
