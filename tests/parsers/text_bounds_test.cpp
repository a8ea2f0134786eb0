// One node of a file must not cost an import more than a whole map: every text the readers take
// from a file is bounded, the node's texts are named in the report, and the cut never leaves half
// a character or half a tag behind.

#include <gtest/gtest.h>

#include <functional>

#include "parsers/freeplane_parser.h"
#include "parsers/shared/text_bounds.h"
#include "parsers/xmind_parser.h"
#include "parsers_fixture.h"

namespace idealoom {
namespace {

using Part = CutText::Part;

// The count is in UTF-16 units, the same unit as size(), so the expected sizes can be compared
// directly.
QString letters(qsizetype count, char16_t letter = u'a') {
    return QString(count, QChar(letter));
}

// A long run of words, so that HTML around it may be cut anywhere.
QString words(qsizetype atLeast) {
    // The phrase is 27 characters long and is added whole, so the result may run up to 26
    // characters past the length asked for.
    QString text;
    while (text.size() < atLeast) text += QStringLiteral("Lorem ipsum dolor sit amet ");
    return text;
}

// Builds a root with one child, the node under test. The cases replace "Long one", the ID
// attribute or the whole TEXT attribute by exact match, so a change to the wording here would turn
// those replacements into silent no-ops. The body goes in unescaped and must be well-formed XML.
QByteArray boundsMm(const QString& rootBody, const QString& rootAttributes = {}) {
    return (QStringLiteral("<map version=\"freeplane 1.9.13\">\n<node TEXT=\"Root\"") + rootAttributes +
            QStringLiteral(">\n<node TEXT=\"Long one\" ID=\"ID_1\">") + rootBody +
            QStringLiteral("</node>\n</node>\n</map>\n"))
        .toUtf8();
}

// An archive that keeps its content as it is, since a long run of one letter compresses beyond
// the ratio the reader accepts.
QByteArray storedXmind(const char* entry, const QByteArray& content) {
    return testing::makeZip({testing::ZipEntry{QString::fromLatin1(entry), content, true}});
}

// Holds copies, so the map and the report outlive the parser that made them.
struct Read {
    MindMap map;
    ImportReport report;
};

Read readFile(const QByteArray& bytes, const QString& fileName) {
    FreeplaneParser freeplane;
    XMindParser xmind;
    // The file name alone chooses the reader: .mm goes to Freeplane, anything else to XMind. The
    // cast gives both branches of the conditional a common pointer type, which two unrelated
    // parser pointers would not have.
    const MindMapParser* parser =
        fileName.endsWith(QLatin1String(".mm")) ? static_cast<const MindMapParser*>(&freeplane) : &xmind;
    std::optional<ParsedImport> parsed = parser->parseForImportNow(bytes, fileName);
    EXPECT_TRUE(parsed && parsed->maps.size() == 1);
    return Read{parsed->maps.front(), parsed->report};
}

// Returns the first node with a parent, which in the files built by boundsMm and storedXmind is
// the one with the long text. The root is the fallback when there is no such node. The reference
// points into the map, so the map must stay alive while the node is used; the tests keep their
// Read in a local variable for that.
const MindMapNode& longOne(const MindMap& map) {
    for (const MindMapNode& node : map.nodes()) {
        if (node.parentId())
            return node;
    }
    return map.nodes().front();
}

// One text of one node that is too long in the file: which reader, what it must become, and the
// report's entry for it.
struct BoundCase {
    std::string name;
    // A function and not the bytes themselves, so that each large file is built when its case runs
    // and not when the table is registered.
    std::function<QByteArray()> file;
    QString fileName;
    // Fetches the text under test from the node; nullopt means the node has none.
    std::function<std::optional<QString>(const MindMapNode&)> field;
    Part part;
    qsizetype size;  // of the field after the cut; 0: left out
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

class TextBoundsTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(TextBoundsTest, CutsTheTextAndNamesTheNode) {
    const BoundCase& c = GetParam();
    const Read read = readFile(c.file(), c.fileName);
    const MindMapNode& node = longOne(read.map);
    const std::optional<QString> value = c.field(node);
    // A link is dropped whole instead of being shortened, and the report still lists it, with size
    // 0.
    if (c.size == 0) {
        EXPECT_FALSE(value) << "a reference cut short would name something else";
    } else {
        ASSERT_TRUE(value);
        EXPECT_EQ(value->size(), c.size);
    }
    // Exactly one entry also shows that the other texts of the file, such as the root's, were left
    // alone.
    ASSERT_EQ(read.report.cutTexts.size(), 1u);
    EXPECT_EQ(read.report.cutNodeTexts, 1);
    EXPECT_EQ(read.report.cutTexts.front().part, c.part);
    // The report gives the size after the cut, not the length in the file.
    EXPECT_EQ(read.report.cutTexts.front().size, c.size);
    const QString name = read.report.cutTexts.front().node;
    // The name may end in an ellipsis that is not part of the node's text, so it is taken off
    // before the comparison. In most cases the name is just "Long one", while a node whose own
    // text is too long is named by its beginning.
    EXPECT_TRUE(node.text().startsWith(name.chopped(name.endsWith(u'\u2026') ? 1 : 0)))
        << "the notice names the node by the start of its text: " << name.toStdString();
    // The limit includes the ellipsis where there is one, so a node with a huge text cannot bloat
    // the report.
    EXPECT_LE(name.size(), 41);
}

// This function and the ones after it give each getter the one signature that BoundCase::field
// expects.
std::optional<QString> textOf(const MindMapNode& node) {
    return node.text();
}
std::optional<QString> noteOf(const MindMapNode& node) {
    return node.noteHtml();
}
std::optional<QString> detailOf(const MindMapNode& node) {
    return node.detailHtml();
}
std::optional<QString> firstAttributeValue(const MindMapNode& node) {
    // nullopt and a QString have no common type, so one branch must name the optional explicitly.
    return node.attributes().empty() ? std::nullopt : std::optional<QString>(node.attributes()[0].value());
}
std::optional<QString> firstTag(const MindMapNode& node) {
    return node.tags().empty() ? std::nullopt : std::optional<QString>(node.tags()[0]);
}
std::optional<QString> linkOf(const MindMapNode& node) {
    return node.link();
}

// Both halves of a surrogate pair stand across the bound.
QString pairAcrossTheBound() {
    // The emoji takes two UTF-16 units, the last one inside the bound and the first one beyond it.
    // A plain cut at nodeText would keep a lone high surrogate, so the case expects the whole pair
    // to go and the text to end at nodeText - 1.
    return letters(text_bounds::nodeText - 1) + QStringLiteral("\U0001F600") + letters(10);
}

// 70000 letters must stay above both nodeText and otherText, or these cases would no longer cut
// anything. Windows line ends must not change the result.
INSTANTIATE_TEST_SUITE_P(
    Freeplane, TextBoundsTest,
    ::testing::Values(
        BoundCase{"TextAttribute", [] { return boundsMm({}).replace("Long one", letters(70000).toUtf8()); },
                  "a.mm", textOf, Part::text, text_bounds::nodeText},
        BoundCase{
            "TextOnWindowsLineEnds",
            [] { return boundsMm({}).replace("Long one", letters(70000).toUtf8()).replace("\n", "\r\n"); },
            "a.mm", textOf, Part::text, text_bounds::nodeText},
        BoundCase{"TextNeverSplitsAPair",
                  [] { return boundsMm({}).replace("Long one", pairAcrossTheBound().toUtf8()); }, "a.mm",
                  textOf, Part::text, text_bounds::nodeText - 1},
        BoundCase{"RichNodeText",
                  [] {
                      // With the TEXT attribute removed, the rich content is the node's only
                      // source of text. The bound then applies to the plain text taken out of the
                      // HTML, so the result is exactly nodeText long, with no markup counted.
                      return boundsMm(QStringLiteral("<richcontent TYPE=\"NODE\"><html><body><p>") +
                                      letters(70000) + QStringLiteral("</p></body></html></richcontent>"))
                          .replace(" TEXT=\"Long one\"", "");
                  },
                  "a.mm", textOf, Part::text, text_bounds::nodeText},
        BoundCase{"PlainNote",
                  [] {
                      // Five characters too many are enough to need a cut, and the result must
                      // fill the bound exactly, since plain letters leave nothing to tidy at the
                      // end.
                      return boundsMm(QStringLiteral("<richcontent TYPE=\"NOTE\"><text>") +
                                      letters(text_bounds::richText + 5) +
                                      QStringLiteral("</text></richcontent>"));
                  },
                  "a.mm", noteOf, Part::note, text_bounds::richText},
        BoundCase{"Details",
                  [] {
                      // Same shape as the note; the TYPE decides which field of the node is filled
                      // and which part the report names.
                      return boundsMm(QStringLiteral("<richcontent TYPE=\"DETAILS\"><text>") +
                                      letters(text_bounds::richText + 5) +
                                      QStringLiteral("</text></richcontent>"));
                  },
                  "a.mm", detailOf, Part::details, text_bounds::richText},
        BoundCase{"AttributeValue",
                  [] {
                      // Attribute values and tags share the bound for other texts, but count as
                      // texts of the node, so they appear in the report under its name.
                      return boundsMm(QStringLiteral("<attribute NAME=\"k\" VALUE=\"") + letters(70000) +
                                      QStringLiteral("\"/>"));
                  },
                  "a.mm", firstAttributeValue, Part::attribute, text_bounds::otherText},
        BoundCase{"Tag",
                  [] {
                      return boundsMm(QStringLiteral("<tags><tag>") + letters(70000) +
                                      QStringLiteral("</tag></tags>"));
                  },
                  "a.mm", firstTag, Part::tag, text_bounds::otherText},
        BoundCase{"LinkLeftOut",
                  [] {
                      // Puts the ID back and adds the link after it, since the replacement takes
                      // the whole attribute.
                      return boundsMm({}).replace(
                          "ID=\"ID_1\"", "ID=\"ID_1\" LINK=\"https://x/" + letters(70000).toUtf8() + "\"");
                  },
                  "a.mm", linkOf, Part::link, 0}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

INSTANTIATE_TEST_SUITE_P(
    XMind, TextBoundsTest,
    ::testing::Values(
        BoundCase{
            "JsonTitle",
            [] {
                // The second raw string has to close what the first one opens: the title, its
                // topic, the attached list, the children, the root topic, the sheet and the outer
                // list.
                return storedXmind(
                    "content.json",
                    (QStringLiteral(
                         R"([{"id":"s","rootTopic":{"id":"r","title":"Root","children":{"attached":[{"id":"t","title":")") +
                     letters(70000) + QStringLiteral(R"("}]}}}])"))
                        .toUtf8());
            },
            "a.xmind", textOf, Part::text, text_bounds::nodeText},
        BoundCase{
            "JsonPlainNote",
            [] {
                // Two more closing braces than for the title, for the plain and notes objects
                // around the content.
                return storedXmind(
                    "content.json",
                    (QStringLiteral(
                         R"([{"id":"s","rootTopic":{"id":"r","title":"Root","children":{"attached":[{"id":"t","title":"Long one","notes":{"plain":{"content":")") +
                     letters(text_bounds::richText + 5) + QStringLiteral(R"("}}}]}}}])"))
                        .toUtf8());
            },
            "a.xmind", noteOf, Part::note, text_bounds::richText},
        BoundCase{
            "XmlTitle",
            [] {
                // The same title in the XML form of the content, which must meet the same bound as
                // the JSON form.
                return storedXmind(
                    "content.xml",
                    (QStringLiteral(
                         "<xmap-content><sheet id=\"s\"><topic id=\"r\"><title>Root</title><children>"
                         "<topics type=\"attached\"><topic id=\"t\"><title>") +
                     letters(70000) +
                     QStringLiteral("</title></topic></topics></children></topic></sheet></xmap-content>"))
                        .toUtf8());
            },
            "a.xmind", textOf, Part::text, text_bounds::nodeText}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// A note cut inside its markup keeps no half tag or half entity.
TEST(TextBoundsTest, AnHtmlNoteIsCutBetweenItsTagsAndEntities) {
    // The first filler is nearly all plain text, so the cut falls between ordinary characters. The
    // second is dense with tags and entities, so the cut is likely to land in or near one. It is
    // 20 characters repeated 80000 times, 1.6 million in all, and must stay longer than richText
    // for a cut to happen.
    for (const QString& filler :
         {words(text_bounds::richText), QStringLiteral("x&amp;y <b>bold</b> ").repeated(80000)}) {
        const QByteArray file = boundsMm(QStringLiteral("<richcontent TYPE=\"NOTE\"><html><body><p>") +
                                         filler + QStringLiteral("</p></body></html></richcontent>"));
        const Read read = readFile(file, QStringLiteral("a.mm"));
        // A missing note becomes an empty string, which the next line reports as a failure.
        const QString note = longOne(read.map).noteHtml().value_or(QString());
        ASSERT_FALSE(note.isEmpty());
        EXPECT_LE(note.size(), text_bounds::richText);
        // The bound counts markup too. Ending cleanly may cost a few characters, but at most 39; a
        // cutter that threw away far more would fail here.
        EXPECT_GT(note.size(), text_bounds::richText - 40);
        EXPECT_TRUE(note.startsWith(QLatin1String("<html><body><p>")));
        // If the last tag were cut in half, its opening bracket would come after the last closing
        // one.
        EXPECT_LT(note.lastIndexOf(u'<'), note.lastIndexOf(u'>')) << "no tag left open";
        const qsizetype amp = note.lastIndexOf(u'&');
        // The plain filler has no ampersand, so lastIndexOf gives -1 and the check passes;
        // otherwise a semicolon must follow the last one.
        EXPECT_TRUE(amp < 0 || note.indexOf(u';', amp) > 0) << "no entity cut in half";
        EXPECT_EQ(read.report.cutTexts.front().size, note.size());
    }
}

TEST(TextBoundsTest, TextsWithinTheirBoundsAreLeftAsTheyAre) {
    // Exactly at the bound is still within it: both the text and the note use their full length,
    // and neither may be cut or reported.
    const QString atTheBound = letters(text_bounds::nodeText);
    const Read read =
        readFile(boundsMm(QStringLiteral("<richcontent TYPE=\"NOTE\"><text>") +
                          letters(text_bounds::richText) + QStringLiteral("</text></richcontent>"))
                     .replace("Long one", atTheBound.toUtf8()),
                 QStringLiteral("a.mm"));
    EXPECT_EQ(longOne(read.map).text(), atTheBound);
    EXPECT_EQ(longOne(read.map).noteHtml()->size(), text_bounds::richText);
    EXPECT_EQ(read.report.cutNodeTexts, 0);
    EXPECT_TRUE(read.report.cutTexts.empty());
}

// Many cut nodes: the report names the first few, in reading order, and counts them all; texts
// that are no node's (a title, a label) are cut and counted apart.
TEST(TextBoundsTest, TheReportNamesTheFirstCutsAndCountsTheRest) {
    QString body;
    // Each node starts with its own number, so the report can be checked for order as well as for
    // count. The space after the number ends it, so that Node 1 could not match a longer number.
    for (int i = 0; i < 8; ++i)
        body += QStringLiteral("<node TEXT=\"Node %1 %2\"/>").arg(i).arg(letters(70000));
    // The arrow link belongs to the root and points to an ID that no node has, so its target stays
    // in the map as text and must be bounded too.
    const QByteArray file =
        (QStringLiteral("<map><node TEXT=\"Root\" ID=\"ID_r\">") + body +
         QStringLiteral("<arrowlink DESTINATION=\"") + letters(70000) + QStringLiteral("\"/></node></map>"))
            .toUtf8();
    const Read read = readFile(file, QStringLiteral("a.mm"));
    // This needs namedCuts to be no greater than the 8 nodes built above; a higher limit needs
    // more nodes here.
    ASSERT_EQ(read.report.cutTexts.size(), TextBounds::namedCuts);
    // The count covers the cuts that are not named as well.
    EXPECT_EQ(read.report.cutNodeTexts, 8);
    for (std::size_t i = 0; i < read.report.cutTexts.size(); ++i)
        EXPECT_TRUE(read.report.cutTexts[i].node.startsWith(QStringLiteral("Node %1 ").arg(i)));
    EXPECT_EQ(read.report.cutOtherTexts, 1) << "the arrow link's unresolved target";
    ASSERT_EQ(read.map.edges().size(), 1u);
    // The edge is kept and its target shortened, unlike a node's link, which is dropped.
    EXPECT_EQ(read.map.edges().front().targetId().size(), text_bounds::otherText);
}

}  // namespace
}  // namespace idealoom
