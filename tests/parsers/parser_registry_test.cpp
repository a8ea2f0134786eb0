/*
 * Checks how a file name leads to a parser. The parameterised cases and the order test read the
 * program's own registry through parserRegistryProvider, and dynamic_cast tells which concrete
 * parser came back. The last test puts its own registry into a StateScope and reads it through
 * that scope.
 */
#include <gtest/gtest.h>

#include "parsers/freeplane_parser.h"
#include "parsers/parser_registry.h"
#include "parsers/xmind_parser.h"
#include "platform/state/state_scope.h"

namespace idealoom {
namespace {

enum class Expected { freeplane, xmind, none };

struct ParserForCase {
    // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    QString fileName;
    Expected expected;
};

class ParserForTest : public ::testing::TestWithParam<ParserForCase> {};

TEST_P(ParserForTest, TakesTheTextAfterTheLastDotInLowerCase) {
    const ParserRegistry& registry = parserRegistryProvider();
    const MindMapParser* parser = registry.parserFor(GetParam().fileName);
    switch (GetParam().expected) {
    case Expected::freeplane:
        // A cast of null gives null, so this also fails when the registry finds no parser.
        EXPECT_NE(dynamic_cast<const FreeplaneParser*>(parser), nullptr);
        break;
    case Expected::xmind:
        EXPECT_NE(dynamic_cast<const XMindParser*>(parser), nullptr);
        break;
    case Expected::none:
        EXPECT_EQ(parser, nullptr);
        break;
    }
}

// "backup.mm.xmind" gives "xmind", not "mm", and "file." leaves nothing to match after its dot.
INSTANTIATE_TEST_SUITE_P(
    FileNames, ParserForTest,
    ::testing::Values(ParserForCase{"UpperCaseXMind", "Plan.XMind", Expected::xmind},
                      ParserForCase{"LowerCaseXmind", "plan.xmind", Expected::xmind},
                      ParserForCase{"UpperCaseMm", "notes.MM", Expected::freeplane},
                      ParserForCase{"OnlyLastExtensionCounts", "backup.mm.xmind", Expected::xmind},
                      ParserForCase{"NameWithoutDotIsTheExtension", "xmind", Expected::xmind},
                      ParserForCase{"OtherFormat", "map.opml", Expected::none},
                      ParserForCase{"EndsInDot", "file.", Expected::none},
                      ParserForCase{"EmptyName", "", Expected::none}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(ParserRegistryTest, ProgramRegistryAsksFreeplaneFirstThenXMind) {
    const auto& parsers = parserRegistryProvider().parsers();
    // Stops the test here on a wrong size, before the elements are indexed.
    ASSERT_EQ(parsers.size(), 2u);
    EXPECT_NE(dynamic_cast<const FreeplaneParser*>(parsers[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<const XMindParser*>(parsers[1].get()), nullptr);
}

// Its extension list lacks "mm", so it can win for "notes.mm" only through canParse; parse throws
// because a lookup must not start one.
class AcceptsEverything : public MindMapParser {
public:
    QStringList extensions() const override { return {QStringLiteral("any")}; }
    bool canParse(const QString&) const override { return true; }
    QCoro::Task<MindMap> parse(QByteArray, QString) const override { throw std::logic_error("unused"); }
};

TEST(ParserRegistryTest, FirstAcceptingParserWinsAndATestCanReplaceTheRegistry) {
    platform::StateScope scope;
    auto first = std::make_shared<AcceptsEverything>();
    scope.overrideWith(parserRegistryProvider,
                       std::make_unique<ParserRegistry>(std::vector<std::shared_ptr<const MindMapParser>>{
                           first, std::make_shared<FreeplaneParser>()}));
    // Both parsers would take "notes.mm", so getting the address of the first shows that order
    // decides.
    EXPECT_EQ(parserRegistryProvider.in(scope).parserFor("notes.mm"), first.get());
}

}  // namespace
}  // namespace idealoom
