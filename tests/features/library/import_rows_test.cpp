#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <optional>

#include "core/models/mind_map.h"
#include "core/storage/model_companions.h"
#include "features/library/import_rows.h"
#include "parsers/freeplane_parser.h"
#include "support/shared_test_data.h"
#include "support/text_literals.h"

namespace idealoom {
namespace {

using testing::q;

// Nodes that share looks and icon sets with others, and nodes with values of their own.
const char* const richMm = R"(<map version="freeplane 1.9.13">
<node TEXT="root" ID="R" COLOR="#112233" FOLDED="true"><font NAME="Serif" SIZE="14" BOLD="true"/>
<node TEXT="a" ID="A" STYLE="bubble"><font NAME="Serif" SIZE="14" BOLD="true"/><icon BUILTIN="yes"/><icon BUILTIN="idea"/>
<attribute NAME="k" VALUE="v"/><tags><tag>one</tag><tag>two</tag></tags><edge STYLE="bezier" COLOR="#ff0000" WIDTH="2"/>
<cloud COLOR="#eeeeee" SHAPE="STAR"/><arrowlink DESTINATION="B"/></node>
<node TEXT="b" ID="B" STYLE="fork" POSITION="top_or_left" LINK="https://example.org"><cloud/><icon BUILTIN="yes"/><icon BUILTIN="idea"/>
<richcontent TYPE="NOTE"><html><body><p>note</p></body></html></richcontent>
<richcontent TYPE="DETAILS"><text>detail</text></richcontent><hook NAME="ExternalObject" URI="pic.png"/></node>
<node TEXT="c" LOCALIZED_STYLE_REF="styles.topic"><font NAME="Serif" SIZE="14" BOLD="true"/><attribute NAME="k" VALUE="w"/></node>
</node></map>)";

std::vector<std::pair<std::string, QByteArray>> filesToCompare() {
    std::vector<std::pair<std::string, QByteArray>> files{{"rich", QByteArray(richMm)}};
    if (testing::missingSharedTestData())
        return files;
    const QDir folder(testing::sharedTestFile(q("imports/mm")));
    for (const QString& name : folder.entryList({q("*.mm")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.emplace_back(name.toStdString(), file.readAll());
    }
    return files;
}

// The import writes its rows through ImportedNodeRows: they must be the rows the program has
// always stored for these nodes, and a placed position changes only the two position columns.
TEST(ImportedNodeRowsTest, GivesTheRowsOfNodeToCompanion) {
    for (const auto& [name, bytes] : filesToCompare()) {
        std::optional<MindMap> map;
        try {
            map = FreeplaneParser::parseNow(bytes, q("map.mm"));
        } catch (const std::exception&) {
            continue;  // a file the reader refuses has no rows
        }
        ImportedNodeRows rows;
        for (const MindMapNode& node : map->nodes()) {
            ASSERT_EQ(rows.row(node), nodeToCompanion(node)) << name << ": " << node.text().toStdString();
            NodesCompanion placed = rows.row(node, QPointF(12.5, -3));
            EXPECT_EQ(placed.positionX, ColumnValue<std::optional<double>>(std::optional<double>(12.5)))
                << name;
            EXPECT_EQ(placed.positionY, ColumnValue<std::optional<double>>(std::optional<double>(-3.0)))
                << name;
            NodesCompanion expected = nodeToCompanion(node);
            placed.positionX = expected.positionX;
            placed.positionY = expected.positionY;
            EXPECT_EQ(placed, expected) << name;
        }
    }
}

}  // namespace
}  // namespace idealoom
