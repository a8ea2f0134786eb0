/*
 * Imports real mind map files from the shared test data and compares the result with recorded
 * counts, titles and selected nodes. Each RealFileCase goes through importFile, which picks the
 * parser by suffix and turns both formats into a list of maps. The parameterised test then checks
 * structural rules on each map, totals over all the maps, and finally the nodes named in the case.
 * Two further tests call the Freeplane parser directly, to check exact wording and the count of
 * dropped references. The tests that read these files begin with the macro that skips them when
 * the shared data is absent.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "parsers/freeplane_parser.h"
#include "parsers/shared/import_error.h"
#include "parsers/xmind_parser.h"
#include "parsers_fixture.h"
#include "support/async_helpers.h"
#include "support/shared_test_data.h"

namespace idealoom {
namespace {

using testing::idsAreUnique;
using testing::nodeWithText;

QString importsDir() { return testing::sharedTestFile(QStringLiteral("imports")); }

// What must come through of one node, found by its text.
struct NodeExpectation {
    QString text;
    // Left unset, the note is not looked at. The fields below work differently: they are compared
    // whole, so a default there means that the node must have no link, icon, tag or image.
    std::optional<QString> noteContains{};
    std::optional<QString> link{};
    std::vector<QString> icons{};
    std::vector<QString> tags{};
    std::optional<QString> imageRef{};
};

struct RealFileCase {
    // Used as the test name suffix, so dots in a file name become underscores here:
    // fm_features_0.8.0.mm is fm_features_0_8_0.
    std::string name;
    QString path;  // below testdata/imports
    std::optional<QString> errorContains{};  // set: the import must fail with this text
    // The number of maps importFile must return, as an XMind file gives one map for each sheet.
    std::size_t sheets = 1;
    // A total over all the maps of the file. A case that expects success has to set it, since the
    // default of 0 fails as soon as a map holds a node.
    std::size_t nodes = 0;
    // Compared with the title of the first map only; left empty, the title is not checked.
    QString title{};
    std::vector<NodeExpectation> expected{};
    std::size_t edges = 0;
    // Counted per map, unlike nodes, edges and summaries: 12 with two sheets means that each of
    // the two maps holds 12 named styles.
    std::size_t namedStyles = 0;
    std::size_t summaries = 0;
};

// GoogleTest finds this overload by the argument's namespace and prints the case name, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const RealFileCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives both formats the same shape, so the test can loop over maps: a Freeplane file becomes a
// list of one. Failures of either parser leave as ImportError.
std::vector<MindMap> importFile(const QString& path, const QByteArray& bytes) {
    const QString fileName = QFileInfo(path).fileName();
    // The comparison is case-sensitive, and any path without this exact ending goes to the XMind
    // parser.
    if (path.endsWith(QLatin1String(".mm"))) {
        auto outcome = testing::waitForOutcome(FreeplaneParser().parse(bytes, fileName));
        // The outcome is handled here only as an error text, so the kind is the same for each
        // failure and says nothing about the cause. Tests should look at the message alone.
        if (outcome.error)
            throw ImportError(ImportError::Kind::malformedXml, *outcome.error);
        return {*outcome.value};
    }
    auto outcome = testing::waitForOutcome(XMindParser().parseAsSeparateMaps(bytes, fileName));
    if (outcome.error)
        throw ImportError(ImportError::Kind::malformedXml, *outcome.error);
    return *outcome.value;
}

class RealFilesTest : public ::testing::TestWithParam<RealFileCase> {};

TEST_P(RealFilesTest, ImportsWhatTheFileHoldsOrSaysWhyNot) {
    IDEALOOM_SKIP_WITHOUT_SHARED_TEST_DATA();
    const RealFileCase& c = GetParam();
    QFile file(importsDir() + u'/' + c.path);
    // Ends the test when the file cannot be opened, so that a missing file is not mistaken for a
    // parser failure on empty input.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.path.toStdString();
    const QByteArray bytes = file.readAll();

    if (c.errorContains) {
        try {
            importFile(c.path, bytes);
            // FAIL records the failure and returns from the test, so the handler below does not
            // take it for the expected error.
            FAIL() << "import succeeded";
        } catch (const ImportError& e) {
            EXPECT_TRUE(e.message().contains(*c.errorContains)) << e.what();
        }
        // The counts of an error case are never compared, which is why such a case can leave them
        // at their defaults.
        return;
    }

    const std::vector<MindMap> maps = importFile(c.path, bytes);
    // Must stop the test on a mismatch, because maps.front() is read further down and needs at
    // least one map.
    ASSERT_EQ(maps.size(), c.sheets);
    std::size_t nodes = 0;
    std::size_t edges = 0;
    std::size_t summaries = 0;
    for (const MindMap& map : maps) {
        nodes += map.nodes().size();
        edges += map.edges().size();
        EXPECT_EQ(map.namedStyles().size(), c.namedStyles);
        for (const MindMapNode& node : map.nodes()) {
            summaries += node.nodeType() == NodeType::summary ? 1 : 0;
            // A node whose HTML holds only an image has no text, not its markup.
            EXPECT_FALSE(node.text().startsWith(QLatin1String("<html"), Qt::CaseInsensitive)) << node.text().toStdString();
        }
        // Called once for each map, so an id that appears in two maps of the same file is not
        // reported.
        EXPECT_TRUE(idsAreUnique(map));
        // Guards the front() calls that follow, and shows that each sheet was split into a map of
        // its own.
        ASSERT_EQ(map.sheets().size(), 1u);
        // The order restarts in each map: even the last of 23 sheets has 0 here, not 22.
        EXPECT_EQ(map.sheets().front().displayOrder(), 0);
        // Each node before its children.
        QSet<QString> seen;
        for (const MindMapNode& node : map.nodes()) {
            if (node.parentId()) {
                // Only nodes already passed are in the set, so root, child, grandchild is
                // accepted, while a child listed ahead of its parent fails.
                EXPECT_TRUE(seen.contains(*node.parentId())) << node.text().toStdString();
            } else {
                // A node without a parent must be the root of the sheet. Together with unique ids,
                // this allows only one such node in a map.
                EXPECT_EQ(node.id(), map.sheets().front().rootNodeId());
            }
            // Added after the check, so a node that names itself as its parent fails as well.
            seen.insert(node.id());
        }
    }
    // Compared after the loop because the numbers are sums: the 46 nodes of xmindparser_xmind_pro
    // are spread over two maps.
    EXPECT_EQ(nodes, c.nodes);
    EXPECT_EQ(edges, c.edges);
    EXPECT_EQ(summaries, c.summaries);
    if (!c.title.isEmpty()) {
        EXPECT_EQ(maps.front().title(), c.title);
    }

    for (const NodeExpectation& e : c.expected) {
        const MindMapNode* node = nullptr;
        for (const MindMap& map : maps) {
            // The assignment inside the condition is intended. The search ends at the first map
            // with a match, so later nodes with the same text are not examined; an expectation
            // should name a text whose first occurrence is the node meant.
            if ((node = nodeWithText(map, e.text)))
                break;
        }
        // Needs to be an ASSERT, as the lines below dereference the pointer.
        ASSERT_NE(node, nullptr) << "no node " << e.text.toStdString();
        if (e.noteContains) {
            // Checked first because the note is optional and the next line reads its value.
            ASSERT_TRUE(node->noteHtml()) << e.text.toStdString();
            EXPECT_TRUE(node->noteHtml()->contains(*e.noteContains)) << node->noteHtml()->toStdString();
        }
        EXPECT_EQ(node->link(), e.link) << e.text.toStdString();
        // Lists are compared element by element, so order counts: "checkmark", "flag" does not
        // equal "flag", "checkmark".
        EXPECT_EQ(node->icons().items(), e.icons) << e.text.toStdString();
        EXPECT_EQ(node->tags().items(), e.tags) << e.text.toStdString();
        EXPECT_EQ(node->imageRef(), e.imageRef) << e.text.toStdString();
    }
}

// Node expectations list every link, icon, tag and image of the node; notes by a piece of them.
INSTANTIATE_TEST_SUITE_P(
    SharedFiles, RealFilesTest,
    ::testing::Values(
        RealFileCase{.name = "fp_userguide", .path = "mm/fp_userguide.mm", .nodes = 1460, .title = "Tutorial Freeplane 1.7",
                     .expected = {{.text = "Unfold all", .link = "#ID_86446891"}},
                     .edges = 12, .namedStyles = 20},
        RealFileCase{.name = "fp_functions", .path = "mm/fp_functions.mm", .nodes = 69,
                     .title = "Basic Freeplane Functions",
                     .expected = {{.text = "Basic Freeplane\nFunctions", .noteContains = "Hover with the cursor"},
                                  {.text = "Latest features", .link = "latestFreeplaneFeatures.mm"}},
                     .edges = 8, .namedStyles = 34},
        RealFileCase{.name = "fp_applications", .path = "mm/fp_applications.mm", .nodes = 41,
                     .expected = {{.text = "With less", .icons = {"idea"}}, {.text = "Brainstorm"}},
                     .edges = 9, .namedStyles = 18},
        RealFileCase{.name = "fp_test_richtext", .path = "mm/fp_test_richtext.mm", .nodes = 7,
                     .title = "Notes and rich-text nodes", .namedStyles = 17},
        RealFileCase{.name = "fp_test_structuredmap", .path = "mm/fp_test_structuredmap.mm", .nodes = 59,
                     .title = "Title of the Map", .namedStyles = 17},
        RealFileCase{.name = "fm_features_0_8_0", .path = "mm/fm_features_0.8.0.mm", .nodes = 62,
                     .title = "Features 0.8.0",
                     .expected = {{.text = "Moveable Nodes", .noteContains = "Approaching the inner side"}},
                     .edges = 1},
        RealFileCase{.name = "fm_features_0_9_0", .path = "mm/fm_features_0.9.0.mm", .nodes = 54,
                     .expected = {{.text = "New Editor", .noteContains = "The new editor supports"}}},
        RealFileCase{.name = "fm_legacy_doc_maps_freemind", .path = "mm/fm_legacy_doc_maps_freemind.mm", .nodes = 360,
                     .title = "FreeMind",
                     .expected = {{.text = "Download the Java Runtime Environment", .link = "http://java.sun.com/j2se"}},
                     .edges = 1},
        RealFileCase{.name = "edofro_TutorialStepByStep", .path = "mm/edofro_TutorialStepByStep.mm", .nodes = 555,
                     .expected = {{.text = "text, html or MD",
                                   .noteContains = QStringLiteral("<b>Html</b>\u00A0or <b>Markdown</b>")}},
                     .namedStyles = 22},
        RealFileCase{.name = "xmind8_core_tests_test", .path = "xmind/xmind8_core_tests_test.xmind", .nodes = 1,
                     .title = "Central Topic", .namedStyles = 6},
        RealFileCase{.name = "xmindparser_xmind_pro", .path = "xmind/xmindparser_xmind_pro.xmind", .sheets = 2,
                     .nodes = 46, .title = "test",
                     .expected = {{.text = "test", .icons = {"star"}},
                                  {.text = "a", .link = "http://test.com"},
                                  {.text = "b", .icons = {"checkmark", "flag"}},
                                  {.text = "note", .noteContains = "<html>"},
                                  {.text = "test.txt", .link = "xap:attachments/6qbfalssbrcb48143gd7uf2614.txt"},
                                  {.text = "to topic"}},
                     .edges = 1, .namedStyles = 12, .summaries = 1},
        RealFileCase{.name = "xmindparser_xmind_zen", .path = "xmind/xmindparser_xmind_zen.xmind", .sheets = 2,
                     .nodes = 28, .title = "Central Topic",
                     .expected = {{.text = "Callout"},
                                  {.text = "makers topic", .icons = {"priority_2", "flag"}},
                                  {.text = "label topic", .tags = {"great"}},
                                  {.text = "link topic", .link = "http://www.link.com"},
                                  {.text = "sticker topic",
                                   .imageRef = "resources/82d831f17e8c6cad32ff1791060d24488fab8c64186b07894e38b3a35013f736.svg"}}},
        RealFileCase{.name = "lwsdkjs_simple", .path = "xmind/lwsdkjs_simple.xmind", .nodes = 14, .title = "Projekty",
                     .expected = {{.text = "Projekty", .noteContains = "View the Help sheet for info"},
                                  {.text = "Elemiątko 1", .link = "http://info.onet.pl", .tags = {"1"}},
                                  {.text = "Subelemiątko 2/1", .icons = {"checkmark"}}},
                     .edges = 2, .namedStyles = 1},
        RealFileCase{.name = "x2tl_zen_v1", .path = "xmind/x2tl_zen_v1.xmind", .nodes = 17},
        RealFileCase{.name = "xmindsdkswift_example0", .path = "xmind/xmindsdkswift_example0.xmind", .sheets = 2,
                     .nodes = 11, .edges = 1},
        RealFileCase{.name = "xmindsdkswift_example1", .path = "xmind/xmindsdkswift_example1.xmind",
                     .errorContains = "Encrypted XMind files are not supported"},
        RealFileCase{.name = "xmtech_internet_23sheets", .path = "xmind/xmtech_internet_23sheets.xmind", .sheets = 23,
                     .nodes = 794, .title = "Sheet 1", .expected = {{.text = "作用", .icons = {"star"}}}}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// Its one reference to a character that XML forbids is dropped, as Freeplane reads the file.
INSTANTIATE_TEST_SUITE_P(SharedFilesWithForbiddenReferences, RealFilesTest,
                         ::testing::Values(RealFileCase{
                             .name = "fm_flash_index",
                             .path = "mm/fm_flash_index.mm",
                             .nodes = 80,
                             .title = "Freemind 0.8.0 ToDos",
                             .expected = {{.text = "error in ApplyPatternAction"}}}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

// Returns empty bytes when the file cannot be opened, so the caller sees the problem only through
// what the parser makes of empty input.
QByteArray sharedFileBytes(const QString& path) {
    QFile file(importsDir() + u'/' + path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Matches a piece of the text, where nodeWithText needs the whole of it; this suits long
// paragraphs. The pointer is valid only while the map lives.
const MindMapNode* nodeWhoseTextHas(const MindMap& map, const QString& piece) {
    for (const MindMapNode& node : map.nodes()) {
        if (node.text().contains(piece))
            return &node;
    }
    return nullptr;
}

// Texts of the shared files read as their own programs show them.
TEST(RealFilesTextTest, ReadsTextsAsTheirProgramsShowThem) {
    IDEALOOM_SKIP_WITHOUT_SHARED_TEST_DATA();
    // A line break between two words is a space, never nothing.
    const MindMap guide =
        FreeplaneParser::parseNow(sharedFileBytes(QStringLiteral("mm/fp_userguide.mm")), "fp_userguide.mm");
    // This check alone would also pass if the paragraph were lost altogether. The next one rules
    // that out by requiring the same words with the space between them.
    EXPECT_EQ(nodeWhoseTextHas(guide, QStringLiteral("access.Now")), nullptr);
    EXPECT_NE(nodeWhoseTextHas(guide, QStringLiteral("for fast access. Now click on node Introduction")),
              nullptr);
    // A plain-text note keeps the "<Enter>" it names.
    const MindMap features = FreeplaneParser::parseNow(
        sharedFileBytes(QStringLiteral("mm/fm_features_0.8.0.mm")), "fm_features_0.8.0.mm");
    const MindMapNode* history = nodeWithText(features, QStringLiteral("History"));
    // Stops before the note is read through a null pointer.
    ASSERT_NE(history, nullptr);
    // The note is held as HTML, so the angle brackets of the plain text must appear escaped; left
    // raw, "<Enter>" would read as a tag. With value_or, a missing note becomes an empty string
    // and fails the check instead of reading an empty optional.
    EXPECT_TRUE(history->noteHtml().value_or(QString()).contains(
        QStringLiteral("by pressing &lt;Enter&gt; FreeMind jumps")))
        << history->noteHtml().value_or(QString()).toStdString();
}

TEST(RealFilesTextTest, CountsTheReferencesItDrops) {
    IDEALOOM_SKIP_WITHOUT_SHARED_TEST_DATA();
    // Uses the import variant of the parser because its result carries a report beside the map.
    // The suite above checks the nodes of this same file, and this test checks what was left out.
    const std::optional<ParsedImport> flash = FreeplaneParser().parseForImportNow(
        sharedFileBytes(QStringLiteral("mm/fm_flash_index.mm")), "fm_flash_index.mm");
    // The result is optional, so it has to be tested before the report is read.
    ASSERT_TRUE(flash);
    EXPECT_EQ(flash->report.droppedCharacterReferences, 1);
}

}  // namespace
}  // namespace idealoom
