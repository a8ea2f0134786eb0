// "Lock now" must leave nothing of the key or of the user's data in the process: a crash after it
// could otherwise hand both to whoever reads the core. A child process runs the real program
// (unlock, a map opened, edited and searched, a chat turn, the AI settings saved, then "Lock now" on the
// Security tab); this process then reads the child's whole writable memory through /proc and
// looks for the key (raw, and as hex digits in one and two bytes a character) and for every text
// the child was given. The texts come from a token only the parent and a file know, so no copy of
// them sits in the test program's own constant data.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTabBar>
#include <QThreadPool>

#include <csignal>
#include <fstream>
#include <sstream>

#include "ai/models/ai_settings.h"
#include "ai/session/ai_settings_provider.h"
#include "app_flow_fixture.h"
#include "core/crypto/crypto_header.h"
#include "core/crypto/crypto_primitives.h"
#include "core/models/model_samples_fixture.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/import_activity.h"
#include "core/storage/map_store.h"
#include "core/storage/sql_connection.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/push_edit.h"
#include "document/map_state.h"
#include "features/ai_chat/chat/chat_provider.h"
#include "features/embeddings/embeddings.h"
#include "platform/ui/navigator.h"
#include "routes/routes.h"
#include "startup.h"
#include "support/child_test_process.h"
#include "support/fake_ollama_fixture.h"
#include "support/generated_mm.h"

namespace idealoom::testing {
namespace {

const char* const kLockChildVariable = "IDEALOOM_LOCK_MEMORY_CHILD";  // the folder both sides share
const QString kLockPassphrase = QStringLiteral("lock memory passphrase 7");
const QString kModel = QStringLiteral("qwen2.5:7b");

// The texts of one run: each holds the token, so finding the token finds any of them.
struct SecretTexts {
    QString token;
    QString mapTitle() const { return QStringLiteral("Title") + token; }
    QString nodeText() const { return QStringLiteral("Node") + token; }
    QString noteText() const { return QStringLiteral("Note") + token; }
    QString question() const { return QStringLiteral("Question") + token; }
    QString reply() const { return QStringLiteral("Reply") + token; }
    QString apiKey() const { return QStringLiteral("sk-") + token; }
};

QString exchangePath(const QString& name) {
    return QDir(qEnvironmentVariable(kLockChildVariable)).filePath(name);
}

// ---- the child's half --------------------------------------------------------------------------

class LockMemoryChild : public AppFlowTest {
protected:
    void useTheProgram(const QString& baseUrl);
};

MindMap secretMap(const SecretTexts& texts) {
    const QString mapId = QStringLiteral("lock-map");
    const QString sheetId = QStringLiteral("lock-sheet");
    std::vector<MindMapNode> nodes;
    nodes.push_back(MindMapNode({.id = QStringLiteral("lock-root"),
                                 .mapId = mapId,
                                 .sheetId = sheetId,
                                 .text = texts.mapTitle(),
                                 .createdAt = samples::at("2024-05-01T14:03:09.000"),
                                 .modifiedAt = samples::at("2024-05-01T14:03:09.000")}));
    nodes.push_back(
        MindMapNode({.id = QStringLiteral("lock-child"),
                     .mapId = mapId,
                     .sheetId = sheetId,
                     .parentId = QStringLiteral("lock-root"),
                     .text = texts.nodeText(),
                     .noteHtml = QStringLiteral("<p>") + texts.noteText() + QStringLiteral("</p>"),
                     .createdAt = samples::at("2024-05-01T14:03:09.000"),
                     .modifiedAt = samples::at("2024-05-01T14:03:09.000")}));
    return MindMap({
        .id = mapId,
        .title = texts.mapTitle(),
        .createdAt = samples::at("2024-05-01T10:15:30.000"),
        .modifiedAt = samples::at("2024-05-02T08:00:00.000"),
        .sheets = {Sheet({.id = sheetId,
                          .mapId = mapId,
                          .title = texts.mapTitle(),
                          .rootNodeId = QStringLiteral("lock-root"),
                          .displayOrder = 0})},
        .nodes = ModelList<MindMapNode>(std::move(nodes)),
    });
}

// Everything the user does before "Lock now"; its locals (the test's own copies) end with it.
void LockMemoryChild::useTheProgram(const QString& baseUrl) {
    QFile tokenFile(exchangePath(QStringLiteral("token")));
    ASSERT_TRUE(tokenFile.open(QIODevice::ReadOnly));
    QByteArray tokenBytes = tokenFile.readAll();
    SecretTexts texts{QString::fromLatin1(tokenBytes)};
    crypto::secureWipe(tokenBytes);

    AiSettingsNotifier& ai = aiSettingsProvider();
    awaitTask(ai.whenLoaded());
    AiSettings next = ai.value().copyWith({.baseUrl = baseUrl,
                                           .apiKey = texts.apiKey(),
                                           .model = kModel,
                                           .providerId = QStringLiteral("ollama")});
    awaitTask(ai.save(next));

    const MindMap map = secretMap(texts);
    awaitTask(databaseProvider().database()->maps().save(map));
    platform::Navigator* navigator = app->navigator();
    ASSERT_TRUE(openMapScreen(*navigator, map.id(), map.title()));
    ASSERT_TRUE(waitUntil([&] {
        const MindMap* loaded = mapDataProvider().get(map.id()).peek().valueOrNull();
        return loaded != nullptr;
    }));
    const MindMap loaded = *mapDataProvider().get(map.id()).peek().valueOrNull();
    const auto child =
        std::find_if(loaded.nodes().begin(), loaded.nodes().end(),
                     [](const MindMapNode& node) { return node.id() == QLatin1String("lock-child"); });
    ASSERT_NE(child, loaded.nodes().end());
    ASSERT_TRUE(pushEdit(platform::StateScope::global(), map.id(),
                         std::make_shared<RenameNodeCommand>(databaseProvider().database(), *child,
                                                             texts.nodeText() + QStringLiteral(" edited")),
                         app));
    mapDataProvider().invalidate(map.id());

    // A search of the sheet by meaning: the node texts are embedded, the query kept.
    SemanticSearchNotifier& search = semanticSearchProvider(map.id(), loaded.sheets().front().id());
    platform::Subscription searching = search.keepAlive();
    awaitTask(search.updateQuery(QStringLiteral("Query") + texts.token));
    ASSERT_TRUE(waitUntil([&] {
        return !search.value().isSearching && !search.value().isBackfilling &&
               !search.value().resultNodeIds.isEmpty();
    })) << search.value().errorMessage.value_or(QString()).toStdString();
    searching.reset();

    ChatOpening opening{.mapId = map.id(), .map = loaded, .sheetId = loaded.sheets().front().id()};
    ASSERT_TRUE(openChatScreen(*navigator, opening));
    ChatNotifier& chat = chatProvider().get(QStringLiteral("map:") + map.id());
    // As the screen does after its first frame; a thread read after the send would replace it.
    awaitTask(chat.loadMapThread(map.id()));
    awaitTask(chat.send(texts.question(), ChatSubject{.mapId = map.id(), .map = loaded}));
    ASSERT_TRUE(waitUntil([&] { return !chat.value().isGenerating; }));
    ASSERT_FALSE(chat.value().messages.empty()) << chat.value().error.value_or(QString()).toStdString();
    ASSERT_EQ(chat.value().messages.back().content(), texts.reply())
        << chat.value().error.value_or(QString()).toStdString();

    ASSERT_TRUE(openSettingsScreen(*navigator));
    auto* tabs = find<QTabBar>("settings-tabs");
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(2);
    ASSERT_TRUE(waitUntil([&] {
        QWidget* lock = find<QWidget>("security_lock_now");
        return lock && lock->isVisible();
    }));
    crypto::secureWipe(texts.token);
}

TEST_F(LockMemoryChild, UnlockUseAndLockNow) {
    if (qEnvironmentVariableIsEmpty(kLockChildVariable))
        GTEST_SKIP() << "runs only as the child of LockMemoryTest";
    QFile urlFile(exchangePath(QStringLiteral("ollama")));
    ASSERT_TRUE(urlFile.open(QIODevice::ReadOnly));
    const QString baseUrl = QString::fromUtf8(urlFile.readAll());

    // As the runner does first thing.
    runner::forbidCoreDumps();
    start();
    setUpWith(kLockPassphrase);
    useTheProgram(baseUrl);
    if (HasFatalFailure())
        return;
    QTest::mouseClick(find<QWidget>("security_lock_now"), Qt::LeftButton);
    ASSERT_TRUE(waitForScreen("credential_screen"));
    // Replaced screens are deleted on later turns of the event loop.
    for (int round = 0; round < 20; ++round) {
        drainEvents();
        QTest::qWait(10);
    }

    QJsonObject report;
    report.insert(QStringLiteral("pid"), double(::getpid()));
    report.insert(QStringLiteral("folder"), folder);
    report.insert(QStringLiteral("dumpable"), ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    report.insert(QStringLiteral("keyedConnections"), SqlConnection::openKeyedConnections());
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    report.insert(QStringLiteral("coreSoft"), double(core.rlim_cur));
    report.insert(QStringLiteral("coreHard"), double(core.rlim_max));
    // Test only: the parent may read a non-dumpable process's memory only with privileges it
    // lacks; the flag goes back now that what it says has been reported.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    QFile ready(exchangePath(QStringLiteral("ready.tmp")));
    ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
    ready.write(QJsonDocument(report).toJson());
    ready.close();
    ASSERT_TRUE(QFile::rename(ready.fileName(), exchangePath(QStringLiteral("ready"))));
    // The parent reads the memory now and ends this process.
    for (;;) ::pause();
}

// A Freeplane file of `count` nodes, four children per node: its save takes several slices.
QByteArray generatedMindMap(int count) {
    return testing::fourChildrenMm(
        count, [](int i) { return testing::mmNodeTag("Idea " + QByteArray::number(i), i); });
}

using LockDuringImportTest = AppFlowTest;

// The import writes on a connection of its own, keyed like the program's: "Lock now" in the middle
// of its save stops it, and once the lock is done no connection holds the key and nothing of the
// file was stored.
TEST_F(LockDuringImportTest, LockNowStopsTheImportAndClosesItsConnection) {
    start();
    setUpWith(kLockPassphrase);
    const QString file = QDir(folder).filePath(QStringLiteral("large.mm"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(generatedMindMap(3000));
    }
    fileDialogs->nextOpenFile = file;
    std::optional<int> keyedWhileSaving;
    std::optional<int> keyedAfterLock;
    bool importRunningAfterLock = true;
    platform::Subscription watching = importActivity().watch(app, [&](const ImportActivity& activity) {
        if (keyedWhileSaving || activity.stage != ImportActivity::Stage::saving || activity.savedNodes == 0 ||
            activity.savedNodes >= activity.totalNodes)
            return;
        keyedWhileSaving = SqlConnection::openKeyedConnections();
        awaitTask(encryptionSessionProvider().lock());
        keyedAfterLock = SqlConnection::openKeyedConnections();
        importRunningAfterLock = importActivity().value().running();
    });
    QTest::mouseClick(find<QWidget>("btn_import"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return keyedAfterLock.has_value() && !importActivity().value().running(); }));
    watching.reset();
    EXPECT_GE(*keyedWhileSaving, 1) << "the import's own connection";
    EXPECT_EQ(*keyedAfterLock, 0);
    EXPECT_FALSE(importRunningAfterLock);

    ASSERT_TRUE(waitForScreen("credential_screen"));
    submitCredentials(kLockPassphrase);
    ASSERT_TRUE(waitForScreen("unlocked_app"));
    EXPECT_TRUE(awaitTask(databaseProvider().database()->maps().all()).empty())
        << "the import was taken back";
}

// ---- the parent's half -------------------------------------------------------------------------

struct Pattern {
    QString label;
    QByteArray bytes;
};

QByteArray utf16(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
}

// Where each pattern was found: "label in region (n times)".
QStringList findIn(pid_t pid, const std::vector<Pattern>& patterns, qint64& scannedBytes) {
    QStringList found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    QFile memory(QStringLiteral("/proc/%1/mem").arg(pid));
    if (!memory.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        found << QStringLiteral("cannot open the child's memory: ") + memory.errorString();
        return found;
    }
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        // Writable memory: the heaps, stacks, anonymous mappings and the libraries' data.
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w' || name == "[vvar]" ||
            name == "[vsyscall]")
            continue;
        const auto dash = range.find('-');
        const quint64 begin = std::stoull(range.substr(0, dash), nullptr, 16);
        const quint64 end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (!memory.seek(qint64(begin)))
            continue;
        const QByteArray region = memory.read(qint64(end - begin));
        scannedBytes += region.size();
        for (const Pattern& pattern : patterns) {
            int count = 0;
            for (qsizetype at = region.indexOf(pattern.bytes); at >= 0;
                 at = region.indexOf(pattern.bytes, at + 1))
                ++count;
            if (count > 0)
                found << QStringLiteral("%1 in %2 %3 (%4 times)")
                             .arg(pattern.label, QString::fromStdString(range),
                                  QString::fromStdString(name.empty() ? "[anonymous]" : name))
                             .arg(count);
        }
    }
    return found;
}

TEST(LockMemoryTest, NothingOfTheKeyOrTheDataIsLeftInMemoryAfterLockNow) {
    if (!qEnvironmentVariableIsEmpty(kLockChildVariable))
        GTEST_SKIP() << "the child runs only its own half";
    QTemporaryDir exchange;
    ASSERT_TRUE(exchange.isValid());
    QString token;
    for (int i = 0; i < 20; ++i) token += QChar(u'a' + QRandomGenerator::global()->bounded(26));
    {
        QFile file(QDir(exchange.path()).filePath(QStringLiteral("token")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(token.toLatin1());
    }
    const SecretTexts texts{token};
    FakeOllama fake;
    fake.setModels({{kModel, 1000}});
    fake.setChat({{}, {QStringLiteral("Reply"), token}});
    {
        QFile file(QDir(exchange.path()).filePath(QStringLiteral("ollama")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fake.baseUrl().toUtf8());
    }

    QProcess child;
    QProcessEnvironment environment = ::testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kLockChildVariable), exchange.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LockMemoryChild.UnlockUseAndLockNow")});
    ASSERT_TRUE(child.waitForStarted());
    const QString readyPath = QDir(exchange.path()).filePath(QStringLiteral("ready"));
    const bool ready = QTest::qWaitFor(
        [&] { return QFile::exists(readyPath) || child.state() == QProcess::NotRunning; }, 180000);
    struct Killed {
        QProcess& process;
        ~Killed() {
            process.kill();
            process.waitForFinished();
        }
    } killed{child};
    ASSERT_TRUE(ready && QFile::exists(readyPath)) << child.readAllStandardOutput().toStdString();
    QFile readyFile(readyPath);
    ASSERT_TRUE(readyFile.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(readyFile.readAll()).object();
    const pid_t pid = pid_t(report.value(QStringLiteral("pid")).toDouble());
    ASSERT_EQ(pid, pid_t(child.processId()));

    EXPECT_EQ(report.value(QStringLiteral("keyedConnections")).toInt(), 0)
        << "every connection with the key is closed";
    EXPECT_EQ(report.value(QStringLiteral("dumpable")).toInt(), 0)
        << "a process that held the key stays non-dumpable";
    EXPECT_EQ(report.value(QStringLiteral("coreSoft")).toDouble(), 0.0) << "core dumps are off";
    EXPECT_EQ(report.value(QStringLiteral("coreHard")).toDouble(), 0.0) << "and cannot be switched on again";

    // The key, derived here from the header the child wrote and the passphrase.
    QFile headerFile(QDir(report.value(QStringLiteral("folder")).toString())
                         .filePath(QStringLiteral("crypto_header.json")));
    ASSERT_TRUE(headerFile.open(QIODevice::ReadOnly));
    const CryptoHeader header = CryptoHeader::fromJsonText(headerFile.readAll());
    const QByteArray passphrase = kLockPassphrase.toUtf8();
    const crypto::SecretBytes key = crypto::argon2idDerive(
        crypto::asBytes(passphrase), crypto::asBytes(header.salt), header.kdfParameters(), 32);
    const QByteArray raw(reinterpret_cast<const char*>(key.data()), qsizetype(key.size()));
    const QString hex = QString::fromLatin1(raw.toHex());

    const std::vector<Pattern> patterns{
        {QStringLiteral("raw key"), raw},
        {QStringLiteral("hex key"), hex.toLatin1()},
        {QStringLiteral("hex key (UTF-16)"), utf16(hex)},
        {QStringLiteral("upper-case hex key"), hex.toUpper().toLatin1()},
        {QStringLiteral("base64 key"), raw.toBase64()},
        {QStringLiteral("base64 key (UTF-16)"), utf16(QString::fromLatin1(raw.toBase64()))},
        {QStringLiteral("user text"), token.toUtf8()},
        {QStringLiteral("user text (UTF-16)"), utf16(token)},
    };
    qint64 scanned = 0;
    const QStringList found = findIn(pid, patterns, scanned);
    std::cout << "[ measured ] scanned " << scanned << " bytes of the child's writable memory" << std::endl;
    EXPECT_GT(scanned, 1 << 20);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace idealoom::testing
