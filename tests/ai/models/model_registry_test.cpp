/*
 * Holds a full copy of the curated model table and checks that the lookups agree with it. Each row
 * is fetched by position, by provider and id, through the settings and through the provider's own
 * list, so a changed value or a moved row shows up under that row's name. Two further tests look
 * at the table as a whole and at ids that are not in it. Any deliberate change of the table has to
 * be repeated here.
 */
#include "ai/models/model_registry.h"

#include <gtest/gtest.h>

#include "ai/ai_test_printers.h"

#include "ai/models/ai_settings.h"

namespace idealoom {
namespace {

struct CuratedCase {
    int position;  // in the whole table, from 0
    const char* id;
    const char* displayName;
    const char* providerId;
    const char* strategyClass;
    // Needs 64 bits: even the smallest size in the table, 4237139272, is beyond a signed 32-bit
    // integer.
    std::int64_t sizeBytes;
    // Compared with the raw count() of the row's timeout, so changing the unit of that duration
    // fails the test too.
    int answerSeconds;
    int loadSeconds;
};

// Test names may hold just letters, digits and underscores, so other characters are replaced:
// "qwen2.5:7b" of ollama becomes "ollama_qwen2_5_7b". Two ids of one provider that differ in
// punctuation alone would collide. The cast is needed because isalnum is undefined for negative
// char values.
std::string caseName(const ::testing::TestParamInfo<CuratedCase>& caseInfo) {
    std::string name = std::string(caseInfo.param.providerId) + "_";
    for (const char c : std::string(caseInfo.param.id))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class CuratedRowTest : public ::testing::TestWithParam<CuratedCase> {};

TEST_P(CuratedRowTest, LookupsFindTheRow) {
    const CuratedCase& c = GetParam();
    const QString provider = QString::fromUtf8(c.providerId);
    const QString id = QString::fromUtf8(c.id);

    // Must be fatal, or the next line could index past the end of a shortened table.
    ASSERT_LT(c.position, curatedModels().size());
    EXPECT_EQ(curatedModels()[c.position].id, id);

    const std::optional<CuratedModel> row = curatedFor(provider, id);
    // Guards the uses of row-> below, which are undefined on an empty optional.
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->displayName, QString::fromUtf8(c.displayName));
    EXPECT_EQ(row->pullKey, id);
    EXPECT_EQ(strategyClassName(row->strategy), QString::fromUtf8(c.strategyClass));
    EXPECT_EQ(row->sizeBytes, c.sizeBytes);
    EXPECT_EQ(row->answerTimeout.count(), c.answerSeconds);
    EXPECT_EQ(row->loadTimeout.count(), c.loadSeconds);

    // Exact comparison: another case, outer spaces or the other runtime find nothing.
    EXPECT_FALSE(curatedFor(provider, id.toUpper()).has_value());
    EXPECT_FALSE(curatedFor(provider, id + " ").has_value());
    // Swaps the runtime while keeping the id, which proves that the provider is part of the key.
    const QString otherRuntime = provider == "ollama" ? "lmstudio" : "ollama";
    EXPECT_FALSE(curatedFor(otherRuntime, id).has_value());

    AiSettings settings = AiSettings::initial();
    settings.providerId = provider;
    settings.model = id;
    EXPECT_EQ(strategyClassName(strategyNameForSettings(settings)), QString::fromUtf8(c.strategyClass));
    settings.providerId = otherRuntime;
    // A failed lookup does not surface as an error here; the settings fall back to the default
    // strategy.
    EXPECT_EQ(strategyNameForSettings(settings), StrategyName::defaultStrategy);

    EXPECT_TRUE(curatedModelsFor(provider).contains(*row));
    EXPECT_EQ(lmsDownloadKeyFor(id), id);
}

// Positions run from 0 to 16 without a gap, so a row inserted in the middle shifts all the later
// ones. Strategies are shared between model generations, as with gemma3n and gemma4. The timeouts
// do not follow from the size: row 16 has 4734614604 bytes and waits 1200 and 600, while row 4 is
// about twice as large and waits 480 and 240.
INSTANTIATE_TEST_SUITE_P(
    Table, CuratedRowTest,
    ::testing::Values(
        CuratedCase{0, "qwen2.5:7b", "Qwen 2.5 (7B)", "ollama", "Qwen25Strategy", 4683087332, 480, 240},
        CuratedCase{1, "qwen2.5:32b", "Qwen 2.5 (32B)", "ollama", "Qwen25Strategy", 19851349669, 1200, 600},
        CuratedCase{2, "mistral:7b", "Mistral (7B)", "ollama", "MistralStrategy", 4372824384, 480, 240},
        CuratedCase{3, "gemma3n:e4b", "Gemma 3n (e4B)", "ollama", "Gemma4Strategy", 7547589116, 480, 240},
        CuratedCase{4, "gemma4:e4b", "Gemma 4 (e4B)", "ollama", "Gemma4Strategy", 9608350718, 480, 240},
        CuratedCase{5, "qwen3.6:35b-a3b", "Qwen 3.6 (35B-A3B)", "ollama", "Qwen36Strategy", 23938333577, 1200, 600},
        CuratedCase{6, "qwen3.8:27b", "Qwen 3.8 (27B)", "ollama", "Qwen36Strategy", 17741872154, 1200, 600},
        CuratedCase{7, "muse-glimmer:latest", "Muse Glimmer (28B)", "ollama", "MuseGlimmerStrategy", 18157010252,
                    1200, 600},
        CuratedCase{8, "qwen/qwen2.5-7b", "Qwen 2.5 (7B)", "lmstudio", "Qwen25LmStudioStrategy", 4683251727, 480,
                    240},
        CuratedCase{9, "qwen/qwen2.5-32b", "Qwen 2.5 (32B)", "lmstudio", "Qwen25LmStudioStrategy", 19851514053,
                    1200, 600},
        CuratedCase{10, "mistralai/mistral-7b-instruct-v0.3", "Mistral (7B)", "lmstudio", "MistralLmStudioStrategy",
                    4372833604, 480, 240},
        CuratedCase{11, "google/gemma-3n-e4b", "Gemma 3n (e4B)", "lmstudio", "Gemma4LmStudioStrategy", 4237139272,
                    480, 240},
        CuratedCase{12, "google/gemma-4-e4b", "Gemma 4 (e4B)", "lmstudio", "Gemma4LmStudioStrategy", 6326918619,
                    480, 240},
        CuratedCase{13, "qwen/qwen3.6-35b-a3b", "Qwen 3.6 (35B-A3B)", "lmstudio", "Qwen36LmStudioStrategy",
                    22069769172, 1200, 600},
        CuratedCase{14, "qwen/qwen3.8-27b", "Qwen 3.8 (27B)", "lmstudio", "Qwen36LmStudioStrategy", 17742040464,
                    1200, 600},
        CuratedCase{15, "meta/muse-glimmer", "Muse Glimmer (28B)", "lmstudio", "MuseGlimmerLmStudioStrategy",
                    18157122004, 1200, 600},
        CuratedCase{16, "prism-ml/bonsai-27b", "Bonsai (27B)", "lmstudio", "BonsaiLmStudioStrategy", 4734614604,
                    1200, 600}),
    caseName);

// The first 8 rows belong to ollama and the next 9 to lmstudio, so lmstudio[0] is row 8 of the
// whole table. Mixing the two groups would break the offset in the second loop.
TEST(CuratedModelsTest, ProvidersSplitTheTableInOrder) {
    ASSERT_EQ(curatedModels().size(), 17);
    const QList<CuratedModel> ollama = curatedModelsFor("ollama");
    const QList<CuratedModel> lmstudio = curatedModelsFor("lmstudio");
    ASSERT_EQ(ollama.size(), 8);
    ASSERT_EQ(lmstudio.size(), 9);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ollama[i], curatedModels()[i]);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(lmstudio[i], curatedModels()[8 + i]);
    EXPECT_TRUE(curatedModelsFor("openai").isEmpty());
    EXPECT_TRUE(curatedModelsFor("Ollama").isEmpty());
}

TEST(CuratedModelsTest, ModelsOutsideTheTable) {
    AiSettings settings = AiSettings::initial();
    settings.providerId = "ollama";
    settings.model = "llama3:8b";
    EXPECT_EQ(strategyNameForSettings(settings), StrategyName::defaultStrategy);
    EXPECT_EQ(strategyClassName(StrategyName::defaultStrategy), "DefaultStrategy");
    // One capital letter is enough to miss the row.
    EXPECT_FALSE(curatedFor("ollama", "Qwen2.5:7b").has_value());
    EXPECT_FALSE(curatedFor("lmstudio", "qwen2.5:7b").has_value());
    // An id without a row comes back unchanged, so unlisted models can still be asked for.
    EXPECT_EQ(lmsDownloadKeyFor("someone/unlisted-model"), "someone/unlisted-model");
    // An Ollama id is not an LM Studio row; its key is the id as given.
    EXPECT_EQ(lmsDownloadKeyFor("qwen2.5:7b"), "qwen2.5:7b");
}

}  // namespace
}  // namespace idealoom
