/*
 * Checks how icon names from Freeplane and XMind files are translated into the program's own icon
 * names. A table of single cases pins the edges of both mappings: letter case, spaces, numbers out
 * of range and names that belong to the other format. A separate test then feeds whole lists of
 * names through each mapping and compares the results with the full set of program icons, so it
 * notices when an icon can no longer be reached.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "parsers/shared/icon_normalizer.h"
#include "parsers/parsers_fixture.h"

namespace idealoom {
namespace {

enum class Format { freeplane, xmind };

// One input with the icon it should give; expected is empty where the name has no counterpart. The
// name becomes part of the gtest test name, so it must be unique and hold nothing but letters,
// digits and underscores.
struct IconCase {
    std::string name;
    Format format;
    QString input;
    std::optional<QString> expected;
};

class IconNormalizerTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(IconNormalizerTest, MapsForeignNamesOntoProgramIcons) {
    const IconCase& c = GetParam();
    const auto result =
        c.format == Format::freeplane ? IconNormalizer::fromFreeplane(c.input) : IconNormalizer::fromXmind(c.input);
    // Both sides are optionals, so an unmapped name equals only std::nullopt and an empty string
    // would not pass for it.
    EXPECT_EQ(result, c.expected);
}

// The numbered names are tried just outside 1 to 9: full-7 gives priority_7, while full-0 and
// full-10 give nothing. flag-red stands in the list twice, since it gives flag for XMind but is
// unknown to Freeplane.
INSTANTIATE_TEST_SUITE_P(
    Names, IconNormalizerTest,
    ::testing::Values(IconCase{"UpperCaseYes", Format::freeplane, "YES", "checkmark"},
                      IconCase{"MixedCaseYes", Format::freeplane, "Yes", "checkmark"},
                      IconCase{"LeadingSpaceIsNotTrimmed", Format::freeplane, " yes", std::nullopt},
                      IconCase{"NeutralIsThumbsDown", Format::freeplane, "neutral", "thumbs_down"},
                      IconCase{"PasswordIsBookmark", Format::freeplane, "password", "bookmark"},
                      IconCase{"KaddressbookIsBookmark", Format::freeplane, "kaddressbook", "bookmark"},
                      IconCase{"ForwardIsLink", Format::freeplane, "forward", "link"},
                      IconCase{"BackIsLink", Format::freeplane, "back", "link"},
                      IconCase{"Full7", Format::freeplane, "full-7", "priority_7"},
                      IconCase{"Full0", Format::freeplane, "full-0", std::nullopt},
                      IconCase{"Full10", Format::freeplane, "full-10", std::nullopt},
                      IconCase{"XmindMarkerIdIsNotFreeplane", Format::freeplane, "flag-red", std::nullopt},
                      IconCase{"FlagGreenIsCheckmark", Format::xmind, "flag-green", "checkmark"},
                      IconCase{"FlagRed", Format::xmind, "flag-red", "flag"},
                      IconCase{"TaskQuarter", Format::xmind, "task-quarter", "priority_4"},
                      IconCase{"TaskHalf", Format::xmind, "task-half", "priority_5"},
                      IconCase{"Task3Quar", Format::xmind, "task-3quar", "priority_7"},
                      IconCase{"Priority0", Format::xmind, "priority-0", std::nullopt},
                      IconCase{"Priority10", Format::xmind, "priority-10", std::nullopt},
                      IconCase{"UpperCaseMarker", Format::xmind, "PRIORITY-3", "priority_3"},
                      IconCase{"EmptyMarker", Format::xmind, "", std::nullopt},
                      IconCase{"FreeplaneNameIsNotXmind", Format::xmind, "yes", std::nullopt}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

QSet<QString> vocabulary() {
    QSet<QString> names{"checkmark", "important", "warning", "help", "idea", "flag", "star", "bookmark",
                        "link", "coffee", "thumbs_up", "thumbs_down", "stop"};
    for (int i = 1; i <= 9; ++i)
        names.insert(QStringLiteral("priority_%1").arg(i));
    return names;
}

TEST(IconNormalizerTablesTest, FreeplaneReachesAllTwentyTwoNamesXmindNeverGivesFour) {
    const QStringList freeplaneNames{"yes", "button_ok", "messagebox_warning", "dialog-warning", "help", "idea",
                                     "flag", "forward", "back", "negative", "button_cancel", "clanbomber",
                                     "password", "very_positive", "positive", "neutral", "very_negative",
                                     "broken-line", "star", "important", "kaddressbook", "bookmark", "coffee"};
    QSet<QString> reached;
    // value() throws on an empty optional, so a name that is no longer mapped fails the test here
    // instead of dropping out of the set unnoticed.
    for (const QString& name : freeplaneNames)
        reached.insert(IconNormalizer::fromFreeplane(name).value());
    for (int i = 1; i <= 9; ++i)
        reached.insert(IconNormalizer::fromFreeplane(QStringLiteral("full-%1").arg(i)).value());
    // The 32 inputs, 23 names and 9 numbers, fall onto 22 icons because several share one, as
    // forward and back share link.
    EXPECT_EQ(reached, vocabulary());

    QStringList markers{"flag-green", "flag-red", "flag-orange", "flag-yellow", "flag-blue", "flag-purple",
                        "star-green", "star-red", "star-orange", "star-yellow", "star-blue", "star-purple",
                        "other-lightbulb", "other-exclam", "other-coffee-cup", "other-smiley", "other-sad",
                        "other-stop", "other-bomb", "task-start", "task-done", "task-todo", "task-inf",
                        "task-quarter", "task-half", "task-3quar"};
    for (int i = 1; i <= 9; ++i)
        markers << QStringLiteral("priority-%1").arg(i);
    QSet<QString> fromXmind;
    for (const QString& marker : markers)
        fromXmind.insert(IconNormalizer::fromXmind(marker).value());
    EXPECT_EQ(markers.size(), 35);
    // The extra parentheses keep the commas of the braced list from being read as macro arguments.
    // Of the 22 names, 18 are reached.
    EXPECT_EQ(vocabulary() - fromXmind, (QSet<QString>{"warning", "help", "bookmark", "link"}));
}

}  // namespace
}  // namespace idealoom
