/*
 * Runs AiSettingsNotifier against a settings file and an AppDatabase in the test's own data
 * folder, while the model runtimes are replaced by fakes that only write down what they were
 * asked. A typical test stores a JSON object, builds the notifier, waits for its load, then saves
 * or announces a switch. The outcome is checked in the notifier's value, the stored file, one
 * seeded embedding, the log and the list of unload requests. The notifier and the database helpers
 * share one StateScope, so the tests look at the same database the notifier works on. The master
 * key and the cleared preferences must be in place before the first settings write, which the
 * fixture's SetUp takes care of.
 */
#include "ai/session/ai_settings_provider.h"

#include <gtest/gtest.h>

#include "ai/ai_test_printers.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QVariantMap>
#include <array>

#include "ai/runtime/last_loaded_model.h"
#include "ai/runtime/runtime_clients.h"
#include "ai/runtime/runtime_fakes_fixture.h"
#include "core/crypto/active_master_key.h"
#include "core/crypto/crypto_fixture.h"
#include "core/crypto/master_key.h"
#include "core/storage/app_database.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/database_holder.h"
#include "core/storage/embedding_store.h"
#include "core/storage/import_activity.h"
#include "core/storage/node_store.h"
#include "core/storage/settings_write_queue.h"
#include "features/settings/display_settings.h"
#include "platform/state/state_scope.h"
#include "support/async_helpers.h"

namespace idealoom {
namespace {

// The keys looked for in the QSettings store. That store belongs to the application rather than to
// a test's folder, so the fixture removes them both before and after a test.
const QStringList kPreferenceKeys{"ai_base_url", "ai_api_key", "ai_model", "ai_use_map_context"};
const QString kOllamaUrl = QStringLiteral("http://localhost:11434/v1");
const QString kLmStudioUrl = QStringLiteral("http://localhost:1234/v1");
const QString kOpenAiUrl = QStringLiteral("https://api.openai.com/v1");

// The local runtimes as the settings holder sees them: a record of the model last used and an
// unload that answers as told and remembers what it was asked.
struct FakeRuntimes {
    // Set by chatWith or directly by a test, and emptied when the notifier calls the clear
    // callback.
    std::optional<StaleLoadedModel> record;
    // Grows even when the same model is recorded again, so a new use can be told from an old
    // record that looks equal.
    std::uint64_t uses = 0;  // requests that recorded a model
    int clears = 0;
    // The answer to the next unload requests; false stands for no runtime having freed the model.
    bool frees = true;
    // Requests in the order they came, whatever the answer was.
    std::vector<StaleLoadedModel> unloads;
};

// The model is taken by value so that it lives in the coroutine's frame. A QCoro task starts at
// the call, so the request is already listed before anybody awaits the answer.
QCoro::Task<bool> fakeUnload(FakeRuntimes* runtimes, StaleLoadedModel model) {
    runtimes->unloads.push_back(std::move(model));
    co_return runtimes->frees;
}

// Holds the settings file's turn until the gate opens.
QCoro::Task<void> holdSettingsFile(testing::Gate* gate) {
    // The turn is a local of the coroutine, so it stays held across the wait below and is given
    // back when the coroutine ends.
    const auto turn = co_await SettingsWriteQueue::acquire();
    auto waiting = testing::passThrough(gate);
    co_await waiting;
}

// Text that does not parse gives an empty object and no failure, so a typing error in a literal
// shows up only as missing settings.
QJsonObject jsonObject(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// Gives a test a known master key, empty AI preferences, its own database and a notifier wired to
// FakeRuntimes. The notifier is not built in SetUp, because a test first has to decide what the
// load will find.
class AiSettingsNotifierTest : public testing::CryptoFixture {
protected:
    void SetUp() override {
        CryptoFixture::SetUp();
        // Any fixed key will do; it only has to stay the same between the write in store() and the
        // reads that follow.
        std::array<unsigned char, 32> bytes;
        bytes.fill(9);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        clearPreferences();
        // Only the folder is wanted: absolutePath() cuts the file name off as text, so "x" does
        // not have to exist.
        const QString folder = QFileInfo(dataPath(QStringLiteral("x"))).absolutePath();
        // The folder is captured by value in both lambdas because they can run after SetUp has
        // returned and its local is gone.
        scope_.overrideWith(databaseProvider, std::make_unique<DatabaseHolder>([folder] {
                                AppDatabase::Options options;
                                options.dataDirectory = [folder] { return folder; };
                                return std::make_shared<AppDatabase>(std::move(options));
                            }));
    }

    // The order matters. The import activity is global, so a test that stopped halfway through its
    // import must not leave it set for the next one. The notifier was built on the scope and goes
    // before it, and the drained event loop lets leftover callbacks run before the base fixture
    // tears down.
    void TearDown() override {
        importActivity().set(ImportActivity{});
        notifier_.reset();
        scope_.reset();
        testing::drainEvents();
        clearPreferences();
        CryptoFixture::TearDown();
    }

    // sync() writes the removal out at once instead of leaving it to a later event loop pass.
    static void clearPreferences() {
        QSettings preferences;
        for (const QString& key : kPreferenceKeys)
            preferences.remove(key);
        preferences.sync();
    }

    // A failed ASSERT leaves only this helper, not the test that called it.
    void store(const QJsonObject& settings) {
        ASSERT_FALSE(testing::waitForOutcome(AppSettingsFile::write(settings)).error.has_value());
    }
    // Needs a file that can be read, since the outcome's value is dereferenced directly.
    QJsonObject stored() { return *testing::waitForOutcome(AppSettingsFile::read()).value; }

    // The braces fill AiSettingsUnloading by position: read the record, clear it, unload a model,
    // count the uses. A change in the order of its members has to be followed here. The callbacks
    // hold this fixture's pointer, so the notifier may not outlive the fixture.
    AiSettingsUnloading unloading() {
        return {[this] { return runtimes_.record; },
                [this] {
                    // Counting the clears separately tells a record that was cleared from one that
                    // was replaced or never set.
                    runtimes_.record.reset();
                    ++runtimes_.clears;
                },
                [this](StaleLoadedModel model) { return fakeUnload(&runtimes_, std::move(model)); },
                [this] { return runtimes_.uses; }};
    }
    // A chat request with the settings in force: it loads the model and records it.
    void chatWith(const AiSettings& settings) {
        // The count and the record change together, as one use. URL and model are trimmed, so
        // settings with a trailing space give the same record as settings without it.
        ++runtimes_.uses;
        runtimes_.record =
            StaleLoadedModel{settings.providerId, settings.baseUrl.trimmed(), settings.model.trimmed()};
    }

    // Replaces an earlier notifier, so a reference from a previous call is no longer valid.
    // Waiting for whenLoaded() means that a test sees the settled value and not the initial one.
    AiSettingsNotifier& load() {
        notifier_ = std::make_unique<AiSettingsNotifier>(scope_, unloading());
        testing::awaitTask(notifier_->whenLoaded());
        return *notifier_;
    }

    // Blocks until the whole save task is done. Tests about overlapping or waiting saves call the
    // notifier directly and keep the task.
    void save(AiSettings next) { testing::awaitTask(notifier_->save(std::move(next))); }

    std::shared_ptr<AppDatabase> database() { return databaseProvider.in(scope_).database(); }

    // One node with a stored embedding, to see whether saving cleared the embeddings.
    void seedEmbeddedNode() {
        // The sheet id has to match the one embeddingKept() asks for. The node is written before
        // its embedding, and the eight bytes are arbitrary because only the presence of an
        // embedding is looked at.
        NodesCompanion record;
        record.id = QStringLiteral("n1");
        record.mapId = QStringLiteral("m1");
        record.sheetId = QStringLiteral("s1");
        record.nodeText = QStringLiteral("apple");
        record.createdAt = LocalDateTime::fromSecsSinceEpoch(1000);
        record.modifiedAt = LocalDateTime::fromSecsSinceEpoch(1000);
        testing::awaitTask(database()->nodes().upsertAll({record}));
        testing::awaitTask(database()->embeddings().store(QStringLiteral("n1"), QByteArray(8, '\x01')));
    }
    // Asks the store again at each call, so it can be used before and after a save. It holds as
    // long as sheet s1 has at least one embedded node.
    bool embeddingKept() {
        return !testing::awaitTask(database()->embeddings().embeddedNodesOfSheet(QStringLiteral("s1")))
                    .empty();
    }

    // Members are destroyed in reverse order, so the notifier, declared last, goes before the
    // runtimes and the scope it uses, even without the reset in TearDown.
    platform::StateScope scope_;
    FakeRuntimes runtimes_;
    std::unique_ptr<AiSettingsNotifier> notifier_;
};

// One row of the load test: the first two fields after the name are what the load finds, the
// others are what it must leave behind.
struct LoadCase {
    const char* name;
    const char* storedJson;  // nullptr: no settings file at all
    // Written to QSettings before the load, as the older place of these settings.
    QVariantMap preferences;
    const char* providerId;
    QString baseUrl;
    const char* model;
    const char* apiKey;
    bool useMapContext;
    // The provider that was switched away from, as the first consumeMigrationNotice() returns it;
    // nullopt where the load keeps the provider it found.
    std::optional<QString> notice;
    bool written;  // the settings file changed
    // Follows the embedding model, not the provider: a row can switch providers and still keep its
    // embeddings.
    bool embeddingsCleared;
    // Compared as text. QJsonObject writes its members sorted by key, so a row has to list them in
    // that order, "lmstudio" before "ollama".
    const char* urlMapJson;  // the loaded URL map, as compact JSON
};

// Takes the environment from the notifier fixture and the row from gtest's parameter interface; a
// plain TEST_F on the base is not repeated for the rows.
class AiSettingsLoadTest : public AiSettingsNotifierTest, public ::testing::WithParamInterface<LoadCase> {};

// Puts the row's file, preferences and embedding in place, loads once, and then compares the value
// in memory, the file, the embedding and the notice with the row.
TEST_P(AiSettingsLoadTest, LoadsMovesAndSwitchesToALocalRuntime) {
    const LoadCase& c = GetParam();
    if (c.storedJson)
        store(jsonObject(c.storedJson));
    {
        // The block ends this QSettings object before the load; its destructor writes pending
        // changes.
        QSettings preferences;
        for (auto it = c.preferences.begin(); it != c.preferences.end(); ++it)
            preferences.setValue(it.key(), it.value());
    }
    seedEmbeddedNode();
    // Taken after the test's own write, so a difference at the end can only come from the load.
    const QByteArray before = fileBytes(QStringLiteral("settings.enc"));

    const AiSettings settings = load().value();
    EXPECT_TRUE(settings.loaded);
    EXPECT_EQ(settings.providerId, c.providerId);
    EXPECT_EQ(settings.baseUrl, c.baseUrl);
    EXPECT_EQ(settings.model, c.model);
    EXPECT_EQ(settings.apiKey, c.apiKey);
    EXPECT_EQ(settings.useMapContext, c.useMapContext);
    // The map is rebuilt as JSON so that one comparison covers missing, extra and changed entries.
    QJsonObject urls;
    for (auto it = settings.baseUrlByProvider.begin(); it != settings.baseUrlByProvider.end(); ++it)
        urls.insert(it.key(), it.value());
    EXPECT_EQ(QJsonDocument(urls).toJson(QJsonDocument::Compact), QByteArray(c.urlMapJson));

    EXPECT_EQ(fileBytes(QStringLiteral("settings.enc")) != before, c.written);
    EXPECT_EQ(!embeddingKept(), c.embeddingsCleared);
    EXPECT_EQ(notifier_->consumeMigrationNotice(), c.notice);
    // Reading the notice uses it up, so a user would be told of a switch once and not at each
    // look.
    EXPECT_EQ(notifier_->consumeMigrationNotice(), std::nullopt);
    // Whatever was found, the old preferences store no longer holds AI settings.
    QSettings preferences;
    for (const QString& key : kPreferenceKeys)
        EXPECT_FALSE(preferences.contains(key)) << key.toStdString();
}

const QVariantMap noPreferences;

// The rows pin down these rules. Ollama and LM Studio are kept, even on another machine; another
// provider gives way to Ollama with qwen2.5:7b and an empty key, while its URL stays in the map.
// For example, preferences with only a URL on port 8080 count as "custom": the notice says
// "custom" and the map ends with both URLs. Preferences count only while the file has no URL.
// Values of the wrong type read as absent, so a model of 42 becomes gpt-4o. An empty LM Studio URL
// is filled in memory, but neither the file nor the map changes.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, AiSettingsLoadTest,
    ::testing::Values(
        LoadCase{"firstStart", nullptr, noPreferences, "ollama", kOllamaUrl, "qwen2.5:7b", "", true, "openai", true,
                 false, R"({"ollama":"http://localhost:11434/v1","openai":"https://api.openai.com/v1"})"},
        LoadCase{"lmStudioWithEmptyUrl", R"({"ai_provider_id":"lmstudio","ai_base_url":"","ai_model":"qwen/qwen2.5-7b"})",
                 noPreferences, "lmstudio", kLmStudioUrl, "qwen/qwen2.5-7b", "", true, std::nullopt, false, false,
                 "{}"},
        LoadCase{"ollamaOnAnotherMachine",
                 R"({"ai_provider_id":"ollama","ai_base_url":"http://192.168.1.5:11434/v1","ai_model":"mistral:7b",)"
                 R"("ai_api_key":"k","ai_use_map_context":false,"ai_base_urls":{"lmstudio":"http://192.168.1.5:1234/v1"}})",
                 noPreferences, "ollama", "http://192.168.1.5:11434/v1", "mistral:7b", "k", false, std::nullopt, false,
                 false,
                 R"({"lmstudio":"http://192.168.1.5:1234/v1","ollama":"http://192.168.1.5:11434/v1"})"},
        LoadCase{"urlMapMembersThatAreNotTextAreDropped",
                 R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1",)"
                 R"("ai_base_urls":{"lmstudio":"http://nas:1234/v1","broken":5,"list":["a"]}})",
                 noPreferences, "ollama", kOllamaUrl, "gpt-4o", "", true, std::nullopt, false, false,
                 R"({"lmstudio":"http://nas:1234/v1","ollama":"http://localhost:11434/v1"})"},
        LoadCase{"urlMapThatIsNotAnObject",
                 R"({"ai_provider_id":"lmstudio","ai_base_url":"http://localhost:1234/v1","ai_model":"m","ai_base_urls":"x"})",
                 noPreferences, "lmstudio", kLmStudioUrl, "m", "", true, std::nullopt, false, false,
                 R"({"lmstudio":"http://localhost:1234/v1"})"},
        LoadCase{"wrongTypesReadAsAbsent",
                 R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":42,)"
                 R"("ai_use_map_context":"no","ai_api_key":null})",
                 noPreferences, "ollama", kOllamaUrl, "gpt-4o", "", true, std::nullopt, false, false,
                 R"({"ollama":"http://localhost:11434/v1"})"},
        LoadCase{"providerFoundFromTheUrl", R"({"ai_base_url":"http://LOCALHOST:1234/v1 ","ai_model":"m"})",
                 noPreferences, "lmstudio", "http://LOCALHOST:1234/v1 ", "m", "", true, std::nullopt, false, false,
                 R"({"lmstudio":"http://LOCALHOST:1234/v1 "})"},
        LoadCase{"preferencesMoveIntoTheFile", R"({"theme_mode":"dark"})",
                 QVariantMap{{"ai_base_url", kLmStudioUrl},
                             {"ai_api_key", "old-key"},
                             {"ai_model", "qwen/qwen2.5-7b"},
                             {"ai_use_map_context", false}},
                 "lmstudio", kLmStudioUrl, "qwen/qwen2.5-7b", "old-key", false, std::nullopt, true, false,
                 R"({"lmstudio":"http://localhost:1234/v1"})"},
        LoadCase{"preferencesOfAnotherMachineSwitchToOllama", nullptr,
                 QVariantMap{{"ai_base_url", "http://10.0.0.7:8080/v1"}}, "ollama", kOllamaUrl, "qwen2.5:7b", "", true,
                 "custom", true, false, R"({"custom":"http://10.0.0.7:8080/v1","ollama":"http://localhost:11434/v1"})"},
        LoadCase{"preferencesIgnoredOnceTheFileHasAUrl",
                 R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":"mistral:7b"})",
                 QVariantMap{{"ai_base_url", kLmStudioUrl}, {"ai_model", "other"}}, "ollama", kOllamaUrl, "mistral:7b",
                 "", true, std::nullopt, false, false, R"({"ollama":"http://localhost:11434/v1"})"},
        LoadCase{"customWithAnotherEmbeddingModel",
                 R"({"ai_provider_id":"custom","ai_base_url":"http://10.0.0.7:8080/v1","ai_model":"big",)"
                 R"("ai_api_key":"secret","ai_custom_requires_key":true,"ai_embedding_model":"all-MiniLM-L6-v2"})",
                 noPreferences, "ollama", kOllamaUrl, "qwen2.5:7b", "", true, "custom", true, true,
                 R"({"custom":"http://10.0.0.7:8080/v1","ollama":"http://localhost:11434/v1"})"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The file already holds two keys that are not AI settings. The load has to add its own eight
// beside them; writing a fresh object would lose the theme and the text scale.
TEST_F(AiSettingsNotifierTest, FirstStartWritesAllEightKeysAndKeepsOtherOwnersKeys) {
    store(jsonObject(R"({"theme_mode":"dark","ui_text_scale":1.2})"));
    load();
    const QJsonObject settings = stored();
    EXPECT_EQ(settings.value("ai_provider_id").toString(), "ollama");
    EXPECT_EQ(settings.value("ai_base_url").toString(), kOllamaUrl);
    EXPECT_EQ(settings.value("ai_model").toString(), "qwen2.5:7b");
    EXPECT_EQ(settings.value("ai_api_key").toString(), "");
    // Compared as QJsonValue, because toBool() would also give false for a key that was never
    // written.
    EXPECT_EQ(settings.value("ai_custom_requires_key"), QJsonValue(false));
    EXPECT_EQ(settings.value("ai_use_map_context"), QJsonValue(true));
    EXPECT_EQ(settings.value("ai_embedding_model").toString(), "local-hash-384");
    // Compared as objects, so the order of the members in the literal has no meaning. The built-in
    // OpenAI URL stays in the map although the provider is now Ollama.
    EXPECT_EQ(settings.value("ai_base_urls").toObject(),
              jsonObject(R"({"openai":"https://api.openai.com/v1","ollama":"http://localhost:11434/v1"})"));
    EXPECT_EQ(settings.value("theme_mode").toString(), "dark");
    EXPECT_EQ(settings.value("ui_text_scale").toDouble(), 1.2);
    // The switch away from the built-in value frees nothing: nothing was loaded.
    EXPECT_TRUE(runtimes_.unloads.empty());
}

// Three writers start before any is awaited: two AI saves with a theme save between them. Each
// owns only some keys, so a writer that put back an object read too early would undo another's
// change. The file must end with the dark theme and the second API key together.
TEST_F(AiSettingsNotifierTest, SaveAppliesAtOnceThenWritesBesideOverlappingWriters) {
    store(jsonObject(R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":"qwen2.5:7b"})"));
    load();
    // loaded is set to false on purpose: the notifier is expected to hold true again after the
    // save, whatever the caller passes.
    AiSettings next = notifier_->value().copyWith(
        {.baseUrl = "http://nas:1234/v1", .model = "qwen/qwen2.5-7b", .loaded = false, .providerId = "lmstudio"});
    // This map has neither the stored Ollama URL nor the new LM Studio one. The save must merge:
    // the URL in force before, the URL now saved, and this entry make the three expected below.
    next.baseUrlByProvider = {{"custom", "http://10.0.0.7/v1"}};
    int changes = 0;
    auto watch = notifier_->watch(nullptr, [&changes] { ++changes; });

    ThemeModeNotifier theme;
    // The task is kept instead of awaited, so the save runs to its first wait and the next writers
    // start while it is unfinished.
    auto first = notifier_->save(next);
    auto themeSave = theme.save(ThemeMode::dark);
    auto second = notifier_->save(next.copyWith({.apiKey = "second"}));
    // Watchers saw both values before anything was written.
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(notifier_->value().loaded);
    EXPECT_EQ(notifier_->value().apiKey, "second");
    // Awaited only after the checks above, which depend on the event loop not having finished the
    // writes yet.
    testing::awaitTask(std::move(first));
    testing::awaitTask(std::move(themeSave));
    testing::awaitTask(std::move(second));

    const QJsonObject settings = stored();
    EXPECT_EQ(settings.value("theme_mode").toString(), "dark");
    EXPECT_EQ(settings.value("ai_provider_id").toString(), "lmstudio");
    EXPECT_EQ(settings.value("ai_api_key").toString(), "second");
    EXPECT_EQ(settings.value("ai_base_urls").toObject(),
              jsonObject(R"({"ollama":"http://localhost:11434/v1","lmstudio":"http://nas:1234/v1",)"
                         R"("custom":"http://10.0.0.7/v1"})"));
    EXPECT_EQ(notifier_->value().baseUrlByProvider.value("lmstudio"), "http://nas:1234/v1");
}

// Vectors from different embedding models cannot be compared with each other, so a new one makes
// the stored ones useless. The chat model has no part in them, and the first save, which changes
// just that, must leave them alone.
TEST_F(AiSettingsNotifierTest, OnlyAnotherEmbeddingModelClearsTheEmbeddings) {
    store(jsonObject(R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":"qwen2.5:7b"})"));
    load();
    seedEmbeddedNode();
    save(notifier_->value().copyWith({.model = "mistral:7b"}));
    EXPECT_TRUE(embeddingKept());

    AiSettings other = notifier_->value();
    other.embeddingModel = "all-MiniLM-L6-v2";
    save(other);
    EXPECT_FALSE(embeddingKept());
    EXPECT_EQ(stored().value("ai_embedding_model").toString(), "all-MiniLM-L6-v2");
}

// An import's transaction holds the database until its commit: the clearing waits for it on the
// event loop rather than in a blocked call, and still happens.
TEST_F(AiSettingsNotifierTest, AnotherEmbeddingModelDuringAnImportClearsOnceTheImportIsSaved) {
    store(jsonObject(
        R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":"qwen2.5:7b"})"));
    load();
    seedEmbeddedNode();
    // This global state is the only sign of an import here; no transaction is really open.
    importActivity().set(ImportActivity{.stage = ImportActivity::Stage::saving, .fileName = "big.mm"});
    AiSettings other = notifier_->value();
    other.embeddingModel = "all-MiniLM-L6-v2";
    bool saved = false;
    // The lambda is a named object because its coroutine reaches the captures through it after
    // suspending. Calling a temporary lambda would leave them dangling.
    const auto saveThenMark = [&]() -> QCoro::Task<void> {
        co_await notifier_->save(other);
        saved = true;
    };
    auto saving = saveThenMark();
    // Lets everything run that can. That the save is still open afterwards shows that it waits for
    // the import and not merely for the event loop.
    testing::drainEvents();
    EXPECT_FALSE(saved);
    EXPECT_TRUE(embeddingKept());
    EXPECT_EQ(notifier_->value().embeddingModel, "all-MiniLM-L6-v2") << "the setting applies at once";

    // Back to the default activity, which is what the waiting save needs in order to go on.
    importActivity().set(ImportActivity{});
    testing::awaitTask(std::move(saving));
    EXPECT_TRUE(saved);
    EXPECT_FALSE(embeddingKept());
}

// No model is recorded in this test, so the requests come from comparing the settings in force
// with the next ones. The list grows from the Ollama model, to the LM Studio model, to the Ollama
// model again: returning to a model lifts the mark that it was already asked to go.
TEST_F(AiSettingsNotifierTest, SwitchingRuntimesUnloadsTheOldModelOnce) {
    store(jsonObject(R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":"qwen2.5:7b"})"));
    load();
    const AiSettings ollama = notifier_->value();
    const AiSettings lmstudio = ollama.copyWith({.baseUrl = kLmStudioUrl, .model = "qwen/qwen2.5-7b", .providerId = "lmstudio"});

    // Announces the switch without saving it, as when a model is picked before the settings are
    // confirmed.
    testing::awaitTask(notifier_->releaseModelSwitchedAwayFrom(lmstudio));
    ASSERT_EQ(runtimes_.unloads.size(), 1u);
    EXPECT_EQ(runtimes_.unloads[0], (StaleLoadedModel{"ollama", kOllamaUrl, "qwen2.5:7b"}));
    EXPECT_EQ(notifier_->value(), ollama);  // nothing saved

    save(lmstudio);
    EXPECT_EQ(runtimes_.unloads.size(), 1u);  // that model was already asked to go
    EXPECT_TRUE(logText().contains("[unload] last loaded: none recorded"));

    // Back on Ollama's model: it may be unloaded again later, and the LM Studio model goes now.
    save(ollama);
    ASSERT_EQ(runtimes_.unloads.size(), 2u);
    EXPECT_EQ(runtimes_.unloads[1], (StaleLoadedModel{"lmstudio", kLmStudioUrl, "qwen/qwen2.5-7b"}));
    save(lmstudio);
    ASSERT_EQ(runtimes_.unloads.size(), 3u);
    EXPECT_EQ(runtimes_.unloads[2].model, "qwen2.5:7b");
}

// Chat, pick another model in Settings, leave without saving, chat again (the first model loads
// again), pick another model again: the second switch frees the first model too.
TEST_F(AiSettingsNotifierTest, AModelUsedAgainAfterItsUnloadIsUnloadedAtTheNextSwitch) {
    store(jsonObject(
        R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":"qwen2.5:7b"})"));
    load();
    const AiSettings qwen = notifier_->value();
    const AiSettings mistral = qwen.copyWith({.model = "mistral:7b"});
    const StaleLoadedModel qwenLoaded{"ollama", kOllamaUrl, "qwen2.5:7b"};

    // mistral is never saved inside the loop, so both rounds switch away from the same settings.
    // Only the use counted by chatWith makes the second request due. The record and the settings
    // name the same model, yet a round adds one request, not two.
    for (int round = 1; round <= 2; ++round) {
        chatWith(qwen);
        testing::awaitTask(notifier_->releaseModelSwitchedAwayFrom(mistral));
        ASSERT_EQ(runtimes_.unloads.size(), std::size_t(round)) << "switch " << round;
        EXPECT_EQ(runtimes_.unloads.back(), qwenLoaded);
    }
    // Saved at last: that model was asked to go after its last use, so not again.
    save(mistral);
    EXPECT_EQ(runtimes_.unloads.size(), 2u);
}

// A chat that records its model while the switch's unload still runs keeps that record: the next
// switch unloads the model again, instead of reading "none recorded".
TEST_F(AiSettingsNotifierTest, ARecordMadeDuringAnUnloadIsKept) {
    store(jsonObject(
        R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":"qwen2.5:7b"})"));
    load();
    const AiSettings qwen = notifier_->value();
    const AiSettings mistral = qwen.copyWith({.model = "mistral:7b"});
    testing::Gate gate;
    int asked = 0;
    // A copy of the usual callbacks with only the unload replaced, so record, clears and uses
    // still go through runtimes_.
    AiSettingsUnloading slow = unloading();
    slow.unloadAtEndpoint = [this, &gate, &asked](StaleLoadedModel model) -> QCoro::Task<bool> {
        runtimes_.unloads.push_back(std::move(model));
        // The first request answers at once; the second stays open until the gate does, which
        // leaves time for a chat in between.
        if (++asked == 2)
            co_await testing::passThrough(&gate);
        co_return true;
    };
    // Given its settings directly, this notifier starts from qwen and takes the place of the
    // loaded one.
    notifier_ = std::make_unique<AiSettingsNotifier>(scope_, qwen, slow);

    chatWith(qwen.copyWith({.model = "gemma4:e4b"}));  // an earlier model, still recorded
    auto switching = notifier_->releaseModelSwitchedAwayFrom(mistral);
    testing::drainEvents();
    ASSERT_EQ(asked, 2);  // qwen (stale), then the recorded gemma, which is still going
    // Replaces the gemma record and raises the use count while gemma's unload is still waiting.
    chatWith(qwen);
    gate.open();
    testing::awaitTask(std::move(switching));
    // The unload that just succeeded was gemma's. Clearing the record now would forget qwen, which
    // was loaded in the meantime.
    EXPECT_EQ(runtimes_.record, (StaleLoadedModel{"ollama", kOllamaUrl, "qwen2.5:7b"}));
    EXPECT_EQ(runtimes_.clears, 0);

    // qwen was asked to go once already, but it was used since, so it is asked again. With gemma
    // no longer recorded, this adds exactly one request.
    testing::awaitTask(notifier_->releaseModelSwitchedAwayFrom(mistral));
    ASSERT_EQ(runtimes_.unloads.size(), 3u);
    EXPECT_EQ(runtimes_.unloads.back().model, "qwen2.5:7b");
}

// With equal settings on both sides and no record there is no candidate to unload, and the log
// line must say so with both sides written out.
TEST_F(AiSettingsNotifierTest, SavingTheSameModelLogsNothingStale) {
    store(jsonObject(R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":"qwen2.5:7b"})"));
    load();
    save(notifier_->value());
    EXPECT_TRUE(runtimes_.unloads.empty());
    EXPECT_TRUE(logText().contains("[unload] nothing stale: saved ollama/qwen2.5:7b @ http://localhost:11434/v1 -> "
                                   "ollama/qwen2.5:7b @ http://localhost:11434/v1"));
}

// The saves here repeat the settings in force, so the record is the only thing that can cause an
// unload. The steps go through a refused unload, a repeated one, a successful one and a record
// that matches the model in use.
TEST_F(AiSettingsNotifierTest, TheLastLoadedModelIsFreedAndForgottenOnlyWhenARuntimeFreedIt) {
    store(jsonObject(R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":"qwen2.5:7b"})"));
    load();
    const StaleLoadedModel mistral{"ollama", "http://localhost:11434", "mistral:7b"};

    runtimes_.record = mistral;
    runtimes_.frees = false;
    save(notifier_->value());
    ASSERT_EQ(runtimes_.unloads.size(), 1u);
    EXPECT_EQ(runtimes_.unloads[0], mistral);
    EXPECT_EQ(runtimes_.record, mistral);  // kept, so that the unload at exit tries again
    EXPECT_EQ(runtimes_.clears, 0);

    // Already asked: the record is forgotten without asking again.
    save(notifier_->value());
    EXPECT_EQ(runtimes_.unloads.size(), 1u);
    EXPECT_EQ(runtimes_.clears, 1);

    runtimes_.record = StaleLoadedModel{"lmstudio", "http://localhost:1234/v1", "google/gemma-4-e4b"};
    runtimes_.frees = true;
    save(notifier_->value());
    ASSERT_EQ(runtimes_.unloads.size(), 2u);
    EXPECT_EQ(runtimes_.unloads[1].model, "google/gemma-4-e4b");
    EXPECT_EQ(runtimes_.record, std::nullopt);

    // The record of the model in use is left alone.
    runtimes_.record = StaleLoadedModel{"ollama", "HTTP://LOCALHOST:11434", "qwen2.5:7b"};
    // This record differs from the settings in letter case and lacks the /v1 ending, and still has
    // to count as the same endpoint. Otherwise the save would unload the model the user is working
    // with.
    save(notifier_->value());
    EXPECT_EQ(runtimes_.unloads.size(), 2u);
    EXPECT_TRUE(runtimes_.record.has_value());
    EXPECT_TRUE(logText().contains("[unload] last loaded: StaleLoadedModel(ollama, qwen2.5:7b, HTTP://LOCALHOST:11434)"));
}

// The old and the new key share their beginning, so the one search at the end covers both.
TEST_F(AiSettingsNotifierTest, TheApiKeyNeverReachesTheLog) {
    store(jsonObject(R"({"ai_provider_id":"custom","ai_base_url":"http://10.0.0.7/v1","ai_model":"m",)"
                     R"("ai_api_key":"sk-very-secret-1"})"));
    load();
    save(notifier_->value().copyWith({.apiKey = "sk-very-secret-2"}));
    testing::awaitTask(notifier_->releaseModelSwitchedAwayFrom(notifier_->value().copyWith({.model = "x"})));
    EXPECT_EQ(stored().value("ai_api_key").toString(), "sk-very-secret-2");
    const QString log = logText();
    // Makes sure that the unload path did log something; on an empty log the next check would
    // prove nothing.
    EXPECT_TRUE(log.contains("[unload]"));
    EXPECT_FALSE(log.contains("sk-very-secret"));
}

TEST_F(AiSettingsNotifierTest, ASaveDuringLoadingIsNotUndoneByTheLoad) {
    store(jsonObject(R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":"qwen2.5:7b"})"));
    // Another owner holds the settings file, so loading waits to read it.
    testing::Gate gate;
    // Has to start before the notifier is built, so that the notifier's read queues behind it.
    auto otherOwner = holdSettingsFile(&gate);
    notifier_ = std::make_unique<AiSettingsNotifier>(scope_, unloading());
    // Built from the initial settings because nothing has been loaded yet. It differs from the
    // stored file in provider, so a load that applied what it read would show.
    AiSettings mine = AiSettings::initial().copyWith({.baseUrl = kLmStudioUrl, .model = "m", .providerId = "lmstudio"});
    // Called while the load is still waiting for the file, which is the overlap under test.
    auto saving = notifier_->save(mine);
    gate.open();
    testing::awaitTask(std::move(otherOwner));
    testing::awaitTask(std::move(saving));
    testing::awaitTask(notifier_->whenLoaded());
    EXPECT_EQ(notifier_->value().providerId, "lmstudio");
    EXPECT_EQ(notifier_->value().model, "m");
    EXPECT_EQ(stored().value("ai_provider_id").toString(), "lmstudio");
}

// Both the settings in force and the record name a model other than the next one, so without the
// dispose there would be something to unload.
TEST_F(AiSettingsNotifierTest, AfterDisposalNoRuntimeIsAsked) {
    store(jsonObject(R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":"qwen2.5:7b"})"));
    load();
    runtimes_.record = StaleLoadedModel{"ollama", kOllamaUrl, "mistral:7b"};
    notifier_->dispose();
    testing::awaitTask(notifier_->releaseModelSwitchedAwayFrom(notifier_->value().copyWith({.model = "other"})));
    EXPECT_TRUE(runtimes_.unloads.empty());
}

// Builds the notifier without callbacks, so the unload and the record go through the scope's
// providers instead of FakeRuntimes.
TEST_F(AiSettingsNotifierTest, OnItsOwnTheHolderAsksTheRuntimeClientsAndClearsTheRecord) {
    auto ollama = std::make_shared<testing::FakeRuntimeClient>("ollama");
    auto lmstudio = std::make_shared<testing::FakeRuntimeClient>("lmstudio");
    // One shared journal puts the calls to both clients into a single sequence, which makes their
    // order testable.
    lmstudio->journal = ollama->journal;
    // Only LM Studio frees mistral, although the record names Ollama as its provider; the second
    // client must therefore be tried too.
    lmstudio->unloadAnswers["mistral:7b"] = testing::FakeRuntimeClient::Answer::yes;
    // Both branches are cast to the base pointer because the two branches of a conditional need a
    // common type. An id other than "lmstudio" gets the Ollama fake.
    scope_.overrideWith(localRuntimeClientProvider, std::make_unique<LocalRuntimeClientFamily>([ollama, lmstudio](const QString& id) {
                            return std::make_unique<LocalRuntimeClientHolder>(
                                id == "lmstudio" ? std::shared_ptr<LocalRuntimeClient>(lmstudio)
                                                 : std::shared_ptr<LocalRuntimeClient>(ollama));
                        }));
    store(jsonObject(R"({"ai_provider_id":"ollama","ai_base_url":"http://localhost:11434/v1","ai_model":"qwen2.5:7b"})"));
    notifier_ = std::make_unique<AiSettingsNotifier>(scope_);
    testing::awaitTask(notifier_->whenLoaded());
    AiSettings used = notifier_->value().copyWith({.model = "mistral:7b"});
    // Recorded but not saved: the settings still name qwen, so the save below has two models to
    // free.
    lastLoadedModelProvider.in(scope_).record(used);

    save(notifier_->value().copyWith({.model = "gemma4:e4b"}));
    // For qwen neither client says yes, and both are then asked for their list. For mistral the
    // second client says yes, and no list follows. The stale settings come before the record.
    EXPECT_EQ(*ollama->journal, (QStringList{"ollama unload qwen2.5:7b at " + kOllamaUrl,
                                             "lmstudio unload qwen2.5:7b at " + kOllamaUrl,
                                             "ollama list at " + kOllamaUrl, "lmstudio list at " + kOllamaUrl,
                                             "ollama unload mistral:7b at " + kOllamaUrl,
                                             "lmstudio unload mistral:7b at " + kOllamaUrl}));
    EXPECT_FALSE(lastLoadedModelProvider.in(scope_).value().has_value());
    EXPECT_TRUE(logText().contains("[unload] freed by lmstudio"));
}

}  // namespace
}  // namespace idealoom
