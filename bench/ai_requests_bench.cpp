/*
 * Measures what it costs to stream a chat reply and to turn map edits into commands. The request
 * benchmarks start a loopback chat server and send the same messages either through AiService or
 * through HttpClient and the NDJSON reader alone, counting the items that come back so that the
 * two times can be compared. The edit benchmark stores one 10,000-node map in a temporary
 * database, hands it with 200 edits to MapEditApplier and, by argument, runs the resulting
 * commands through a CommandStack. Setup stays outside the timed loops, and the QApplication made
 * by main must already exist.
 */
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <nlohmann/json.hpp>

#include "ai/requests/ai_service.h"
#include "ai/requests/map_edit_applier.h"
#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/map_store.h"
#include "document/commands/batch_command.h"
#include "document/commands/command_stack.h"
#include "document/commands/database_completion.h"
#include "loopback_server.h"
#include "platform/net/http_client.h"
#include "platform/net/line_reader.h"

namespace idealoom {
namespace {

// Adding i to 100000 keeps the fraction of the timestamp at six digits, so lines differ in time
// but not in length: i = 0 gives .100000Z and i = 1999 gives .101999Z. The closing newline ends
// the NDJSON record.
QByteArray chatLine(int i, bool done) {
    return R"({"model":"bench-model","created_at":"2025-01-01T12:00:00.)" + QByteArray::number(100000 + i) +
           R"(Z","message":{"role":"assistant","content":" réponse"},"done":)" + (done ? "true" : "false") + "}\n";
}

// A loopback Ollama chat endpoint: every request gets `tokens` NDJSON lines, each as a chunk of
// its own, as tokens arrive.
class ChatServer {
public:
    explicit ChatServer(int tokens)
        : server_([tokens](QTcpSocket* socket, const QByteArray&) {
              // Only the last line says done: with 2000 tokens that is i = 1999. It carries
              // content like the others, so it counts as a token too.
              bench::streamChunkedLines(socket, "application/x-ndjson", tokens,
                                        [tokens](int i) { return chatLine(i, i + 1 == tokens); });
          }) {}
    QString baseUrl() const { return server_.origin(); }

private:
    bench::LoopbackServer server_;
};

ChatMessages benchMessages() {
    ChatMessages messages;
    messages.emplace_back(ChatMessage::Fields{.id = "s", .role = MessageRole::system, .content = QString(4000, 'x'),
                                              .createdAt = LocalDateTime::now()});
    messages.push_back(ChatMessage::user("Extend the map."));
    return messages;
}

AiSettings benchSettings(const ChatServer& server) {
    return AiSettings::initial().copyWith(
        {.baseUrl = server.baseUrl() + "/v1", .model = "bench-model", .loaded = true, .providerId = "ollama"});
}

// The settings are taken by value, so the coroutine frame owns them across suspensions. The
// service is only referenced and must outlive the task, which the callers ensure by blocking in
// waitFor.
QCoro::Task<qint64> throughService(const AiService& service, AiSettings settings) {
    auto stream = service.streamChat({}, AiFeature::nodeExtend, benchMessages(), settings);
    qint64 count = 0;
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
        ++count;
    co_return count;
}

// The same exchange without the service: the body built by hand, the net layer's NDJSON reader.
QCoro::Task<qint64> throughNetLayer(AiSettings settings) {
    platform::HttpClient client(
        {settings.baseUrl, {}, {std::chrono::seconds(5), std::chrono::seconds(30), std::chrono::seconds(300), {}}});
    // The body is rebuilt on every call, so its construction and serialization are timed here as
    // well and don't show up as a cost of the service.
    const QByteArray body =
        QByteArray::fromStdString(AiService::buildNativeRequestBody(AiFeature::nodeExtend, benchMessages(), 4096, settings).dump());
    auto stream = co_await client.open(platform::HttpRequest::postJson(AiService::nativeOllamaChatUrl(settings.baseUrl), body));
    // Only the body is moved out; the client and the rest of the response stay alive in this frame
    // until the last line has been read.
    auto lines = platform::readNdjson(std::move(stream.body));
    qint64 count = 0;
    for (auto it = co_await lines.begin(); it != lines.end(); co_await ++it)
        ++count;
    co_return count;
}

// One request with a one-token reply, through the service or through the net layer alone; the
// difference of the two is what the service adds per request.
void BM_OneTokenRequest(benchmark::State& state) {
    const bool viaService = state.range(0) == 1;
    ChatServer server(1);
    const AiService service({}, nullptr, nullptr);
    const AiSettings settings = benchSettings(server);
    for (auto _ : state)
        benchmark::DoNotOptimize(viaService ? QCoro::waitFor(throughService(service, settings))
                                            : QCoro::waitFor(throughNetLayer(settings)));
    state.SetLabel(viaService ? "service" : "net layer");
}
// Wall time is used because much of a request is spent waiting on the socket, which CPU time would
// leave out.
BENCHMARK(BM_OneTokenRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 2,000 streamed tokens through each path; "per_token" is the measuring thread's CPU time per token.
void BM_StreamedTokens(benchmark::State& state) {
    constexpr int tokens = 2000;
    const bool viaService = state.range(0) == 1;
    ChatServer server(tokens);
    const AiService service({}, nullptr, nullptr);
    const AiSettings settings = benchSettings(server);
    qint64 received = 0;
    for (auto _ : state)
        received += viaService ? QCoro::waitFor(throughService(service, settings)) : QCoro::waitFor(throughNetLayer(settings));
    // A rate divides the count by the elapsed time and kInvert turns it over, giving seconds per
    // token: 20,000 tokens in 0.1 s of CPU time show as 5 µs. Registering this benchmark with
    // UseRealTime would change the figure to wall time.
    state.counters["per_token"] =
        benchmark::Counter(double(received), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(viaService ? "service" : "net layer");
    // Both paths have to yield exactly one item per line sent, or per_token would be divided by
    // the wrong count.
    if (received != state.iterations() * tokens)
        state.SkipWithError("tokens were lost");
}
BENCHMARK(BM_StreamedTokens)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A 10,000-node map, four children per node, in a real encrypted database.
struct LargeMap {
    // The master key is set through static calls, so only one LargeMap should be alive at a time:
    // destroying one clears the key for the other.
    explicit LargeMap(bool onlyChildren) {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(7);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
        AppDatabase::Options options;
        options.dataDirectory = [path = folder.path()] { return path; };
        db = std::make_shared<AppDatabase>(std::move(options));
        const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'600'000'000);
        std::vector<MindMapNode> list;
        for (int i = 0; i < 10000; ++i) {
            // Ids are zero-padded to eight digits before the suffix, so the first eight characters
            // alone are unique. The parent is (i - 1) / 4: nodes 1 to 4 hang from 0, nodes 5 to 8
            // from 1. The last parent is 2499, so every node from 2500 on is a leaf.
            list.push_back(MindMapNode({
                .id = QStringLiteral("%1-node-id").arg(i, 8, 10, QLatin1Char('0')),
                .mapId = "map-1",
                .sheetId = "sheet-1",
                .parentId = i == 0 ? std::nullopt
                                   : std::optional<QString>(QStringLiteral("%1-node-id").arg((i - 1) / 4, 8, 10, QLatin1Char('0'))),
                .text = QStringLiteral("Idea %1").arg(i),
                .positionX = (i % 97) * 40.0,
                .positionY = i * 3.0,
                .createdAt = created,
                .modifiedAt = created,
            }));
        }
        map.emplace(MindMap({
            .id = "map-1",
            .title = "Bench",
            .createdAt = created,
            .modifiedAt = created,
            .sheets = {Sheet({.id = "sheet-1", .mapId = "map-1", .title = "Sheet", .rootNodeId = "00000000-node-id"})},
            .nodes = ModelList<MindMapNode>(std::move(list)),
        }));
        // The map is stored as well as kept in memory, because buildCommands is given both the
        // database and the MindMap.
        finishNow(db->maps().save(*map));
        // 200 edits by short id over leaf nodes: new children, details, notes, renames and links.
        for (int i = 0; i < 200; ++i) {
            if (onlyChildren) {
                edits << MapEdit{.action = MapEditAction::addChild,
                                 .parentId = QStringLiteral("%1").arg(5000 + i * 17, 8, 10, QLatin1Char('0')),
                                 .text = "New idea"};
                continue;
            }
            // The step of 17 gives distinct targets from 00005000 to 00008383, all of them leaves.
            const QString target = QStringLiteral("%1").arg(5000 + i * 17, 8, 10, QLatin1Char('0'));
            // Two of five cases add a child, so 200 edits give 80 new children and 40 each of
            // details, notes and renames. The benchmark's label repeats these numbers and must
            // change with them.
            switch (i % 5) {
            case 0:
            case 1: edits << MapEdit{.action = MapEditAction::addChild, .parentId = target, .text = "New idea"}; break;
            case 2: edits << MapEdit{.action = MapEditAction::appendDetail, .nodeId = target, .text = "More <detail>"}; break;
            case 3: edits << MapEdit{.action = MapEditAction::appendNote, .nodeId = target, .text = "A note"}; break;
            default: edits << MapEdit{.action = MapEditAction::renameNode, .nodeId = target, .text = "Renamed idea"}; break;
            }
        }
    }
    // The database is let go before the key is cleared, and the folder, being a member, is removed
    // only after this body has run.
    ~LargeMap() {
        db.reset();
        ActiveMasterKey::clear();
    }

    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;
    std::optional<MindMap> map;
    MapEditList edits;
};

// 200 edits turned into commands on a 10,000-node map (range 0), and also run as one batch and
// undone (range 1).
void BM_Apply200EditsTo10000Nodes(benchmark::State& state) {
    // The second argument picks the kind of edits, the first whether the commands are also
    // executed.
    LargeMap large(state.range(1) == 1);
    const NodeMetrics metrics(QApplication::font());
    std::size_t commands = 0;
    for (auto _ : state) {
        auto result = MapEditApplier::buildCommands(large.db, large.edits, *large.map, metrics, "bench-model", "sheet-1");
        // Read before the vector is moved into the batch below.
        commands = result.commands.size();
        if (state.range(0) == 1) {
            CommandStack history;
            history.push(std::make_shared<BatchCommand>(
                std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>(std::move(result.commands)), "bench"));
            // The undo is untimed, but the history and the result are destroyed after timing
            // resumes, so their cleanup counts.
            state.PauseTiming();
            history.undo();
            state.ResumeTiming();
        }
    }
    state.counters["commands"] = double(commands);
    state.SetLabel(QStringLiteral("%1, %2").arg(state.range(1) == 1 ? "200 new children" : "80 children, 120 changed nodes", state.range(0) == 1 ? "built and executed" : "built").toStdString());
}
// A fixed iteration count keeps the library from calling the function again with growing counts,
// which would rebuild the large map each time.
BENCHMARK(BM_Apply200EditsTo10000Nodes)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace idealoom
