/*
 * Checks how a byte count becomes a short size text, and which size a model's label uses when the
 * runtime, the curated table or neither knows it.
 */
#include "features/settings/model_size.h"

#include <gtest/gtest.h>

#include <optional>

#include "ai/models/model_registry.h"

namespace idealoom {
namespace {

struct SizeCase {
    const char* name;
    std::optional<std::int64_t> bytes;
    std::optional<QString> text;
};

class ModelSizeText : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ModelSizeText, Formats) {
    EXPECT_EQ(formatModelSize(GetParam().bytes), GetParam().text);
}

// Units are decimal and chosen before rounding: 999'600'000 is below a thousand million, so it
// stays in megabytes and rounds to 1000 MB, not 1.0 GB. Zero, negative and absent sizes give no
// text at all.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ModelSizeText,
    ::testing::Values(SizeCase{"gigabytes", 4'683'087'332, QStringLiteral("4.7 GB")},
                      SizeCase{"megabytes", 950'000'000, QStringLiteral("950 MB")},
                      SizeCase{"roundedUpToAThousandMegabytes", 999'600'000, QStringLiteral("1000 MB")},
                      SizeCase{"aThousandMillionIsAGigabyte", 1'000'000'000, QStringLiteral("1.0 GB")},
                      SizeCase{"halfAMegabyteRoundsAway", 1'500'000, QStringLiteral("2 MB")},
                      SizeCase{"zero", 0, std::nullopt}, SizeCase{"negative", -5, std::nullopt},
                      SizeCase{"none", std::nullopt, std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ModelSizeLabel, TheRuntimesSizeBeforeTheCuratedOne) {
    const CuratedModel first = curatedModelsFor(QStringLiteral("ollama")).first();
    // An empty map means the runtime reported nothing, so the table's size is used. Next, a
    // reported 2'000'000'000 wins over the table; a model outside the table has only the reported
    // size, and without one no label.
    EXPECT_EQ(modelSizeLabel({}, QStringLiteral("ollama"), first.id), formatModelSize(first.sizeBytes));
    EXPECT_EQ(modelSizeLabel({{first.id, 2'000'000'000}}, QStringLiteral("ollama"), first.id),
              QStringLiteral("2.0 GB"));
    EXPECT_EQ(
        modelSizeLabel({{"other:1b", 900'000'000}}, QStringLiteral("ollama"), QStringLiteral("other:1b")),
        QStringLiteral("900 MB"));
    EXPECT_EQ(modelSizeLabel({}, QStringLiteral("ollama"), QStringLiteral("other:1b")), std::nullopt);
}

}  // namespace
}  // namespace idealoom
