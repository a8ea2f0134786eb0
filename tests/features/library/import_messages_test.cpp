/*
 * Checks the texts that tell how an import ended. The success cases are rows of a table: each
 * gives a number of maps and a report, from which a ParsedImport is built, and the exact wording
 * expected. The failure cases wrap errors in exception pointers and check which of them bring the
 * advice to save the file again.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "features/library/import_messages.h"
#include "parsers/shared/import_error.h"

namespace idealoom {
namespace {

// The title also serves as the id, and the fixed time keeps the maps the same on each run.
MindMap mapTitled(const QString& title) {
    const LocalDateTime time = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    return MindMap({.id = title, .title = title, .createdAt = time, .modifiedAt = time});
}

// The text is read as UTF-8 and compared whole; notes is what importHasNotes must say of the
// report alone.
struct SuccessCase {
    const char* name;
    int maps;
    ImportReport report;
    const char* text;
    bool notes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SuccessCase; failures then show the row's name instead of raw bytes.
void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

class ImportSucceededTextTest : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(ImportSucceededTextTest, SaysWhatWasImportedAndWhatTheReadingAssumedOrLeftOut) {
    const SuccessCase& c = GetParam();
    ParsedImport parsed{.report = c.report};
    // Titles count from 1, so a single map is "Plan 1".
    for (int i = 0; i < c.maps; ++i)
        parsed.maps.push_back(mapTitled(QStringLiteral("Plan %1").arg(i + 1)));
    EXPECT_EQ(importSucceededText(parsed, QStringLiteral("plan.xmind")), QString::fromUtf8(c.text));
    EXPECT_EQ(importHasNotes(c.report), c.notes);
}

// A single map is named by its title, several by their count and the file. The first sentence gets
// its full stop only when notes follow, each on a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Notices, ImportSucceededTextTest,
    ::testing::Values(
        SuccessCase{"oneMap", 1, {}, "Imported \"Plan 1\"", false},
        SuccessCase{"severalMaps", 3, {}, "Imported 3 maps from \"plan.xmind\"", false},
        SuccessCase{"assumedEncoding", 1, {.assumedEncoding = QStringLiteral("Windows-1251")},
                    "Imported \"Plan 1\".\nThe file names no text encoding; it was read as Windows-1251.", true},
        SuccessCase{"oneIconLeftOut", 2, {.droppedIcons = 1},
                    "Imported 2 maps from \"plan.xmind\".\n1 icon or marker that the program has no icon for was left out.",
                    true},
        SuccessCase{"bothNotes", 1, {.assumedEncoding = QStringLiteral("ISO-8859-1"), .droppedIcons = 7},
                    "Imported \"Plan 1\".\nThe file names no text encoding; it was read as ISO-8859-1.\n7 icons or "
                    "markers that the program has no icon for were left out.",
                    true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The line on icons comes before the one on references, and each count picks its own singular or
// plural.
INSTANTIATE_TEST_SUITE_P(
    DroppedReferences, ImportSucceededTextTest,
    ::testing::Values(
        SuccessCase{"oneReferenceLeftOut",
                    1,
                    {.droppedCharacterReferences = 1},
                    "Imported \"Plan 1\".\n1 character reference that XML does not allow was left out.",
                    true},
        SuccessCase{
            "referencesAndIconsLeftOut",
            1,
            {.droppedIcons = 2, .droppedCharacterReferences = 3},
            "Imported \"Plan 1\".\n2 icons or markers that the program has no icon for were left out.\n3 "
            "character references that XML does not allow were left out.",
            true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// cutNodeTexts counts all cut texts of nodes, while cutTexts holds those told one by one: 4
// counted less 2 told leaves "2 more texts". The link with a length of 0 is reported as left out,
// not as cut.
INSTANTIATE_TEST_SUITE_P(
    CutTexts, ImportSucceededTextTest,
    ::testing::Values(
        SuccessCase{"theTextOfANode",
                    1,
                    {.cutTexts = {CutText{QStringLiteral("Idea\u2026"), CutText::Part::text, 65536}},
                     .cutNodeTexts = 1},
                    "Imported \"Plan 1\".\nThe text of the node \"Idea\u2026\" was cut to 65,536 characters.",
                    true},
        SuccessCase{
            "aNoteAndALinkThenTheRest",
            1,
            {.cutTexts = {CutText{QStringLiteral("Plan"), CutText::Part::note, 1048570},
                          CutText{QString(), CutText::Part::link, 0}},
             .cutNodeTexts = 4,
             .cutOtherTexts = 1},
            "Imported \"Plan 1\".\nThe note of the node \"Plan\" was cut to 1,048,570 characters.\nThe link "
            "of a node without text was longer than 65,536 characters and was left out.\n2 more texts of "
            "nodes were cut or left out.\n1 title, label or name longer than 65,536 characters was cut.",
            true},
        SuccessCase{
            "otherTextsOnly",
            2,
            {.cutOtherTexts = 3},
            "Imported 2 maps from \"plan.xmind\".\n3 titles, labels or names longer than 65,536 characters "
            "were cut.",
            true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Starts with a line break because it follows straight after the error's own text.
const char* const remedy = "\nThe file may be damaged \u2014 open it in the program that made it and save it again.";

TEST(ImportFailedTextTest, NamesTheFileAndAddsTheRemedyOnlyForDamagedFiles) {
    const auto failed = [](std::exception_ptr error, std::optional<QString> name = QStringLiteral("plan.mm")) {
        return importFailedText(name, error);
    };
    using Kind = ImportError::Kind;
    for (Kind kind : {Kind::malformedXml, Kind::malformedJson, Kind::malformedText, Kind::notAnArchive})
        EXPECT_EQ(failed(std::make_exception_ptr(ImportError(kind, QStringLiteral("Broken")))),
                  QStringLiteral("Import failed: \"plan.mm\": Broken") + QString::fromUtf8(remedy));
    // These kinds must end right after the error's own text, as saving the file again is advised
    // only for the four kinds above.
    for (Kind kind : {Kind::missingContent, Kind::encrypted, Kind::tooLarge, Kind::outOfRange, Kind::placeholder})
        EXPECT_EQ(failed(std::make_exception_ptr(ImportError(kind, QStringLiteral("Why")))),
                  QStringLiteral("Import failed: \"plan.mm\": Why"));
    // An exception that is no ImportError gives its what() text and no advice.
    EXPECT_EQ(failed(std::make_exception_ptr(std::runtime_error("disk is full"))),
              QStringLiteral("Import failed: \"plan.mm\": disk is full"));
    // Before a file was picked (it could not be read) the error names it itself.
    EXPECT_EQ(failed(std::make_exception_ptr(std::runtime_error("Could not read /x/plan.mm")), std::nullopt),
              QStringLiteral("Import failed: Could not read /x/plan.mm"));
}

}  // namespace
}  // namespace idealoom
