#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "loopback_server.h"
#include "platform/net/http_client.h"
#include "platform/net/line_reader.h"

namespace idealoom::platform {
namespace {

// A reply line as Ollama streams it while a model answers (about 130 bytes with an accented token).
QByteArray ollamaLine(int i) {
    return R"({"model":"qwen2.5:7b","created_at":"2025-01-01T12:00:00.)" + QByteArray::number(100000 + i) +
           R"(Z","message":{"role":"assistant","content":" réponse"},"done":false})" + "\n";
}

// A server-sent event as an OpenAI-compatible endpoint streams it (about 190 bytes).
QByteArray sseEvent(int i) {
    return R"(data: {"id":"chatcmpl-)" + QByteArray::number(i) +
           R"(","object":"chat.completion.chunk","created":1735732800,"model":"qwen/qwen3-8b","choices":[{"index":0,"delta":{"content":" réponse"},"finish_reason":null}]})" +
           "\n\n";
}

// About 1 MB of frames cut into pieces of a typical loopback read.
QList<QByteArray> chunked(QByteArray (*frame)(int)) {
    QByteArray all;
    for (int i = 0; all.size() < (1 << 20); ++i)
        all += frame(i);
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < all.size(); at += 1400)
        chunks.append(all.mid(at, 1400));
    return chunks;
}

QCoro::AsyncGenerator<QByteArray> replay(const QList<QByteArray>& chunks) {
    for (const auto& chunk : chunks)
        co_yield QByteArray(chunk);
}

QCoro::Task<qint64> drain(QCoro::AsyncGenerator<QByteArray> items) {
    qint64 count = 0;
    auto it = co_await items.begin();
    while (it != items.end()) {
        ++count;
        co_await ++it;
    }
    co_return count;
}

qint64 bytesIn(const QList<QByteArray>& chunks) {
    qint64 size = 0;
    for (const auto& chunk : chunks)
        size += chunk.size();
    return size;
}

void BM_NdjsonLineReader(benchmark::State& state) {
    const auto chunks = chunked(ollamaLine);
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(drain(readNdjson(replay(chunks)))));
    state.SetBytesProcessed(state.iterations() * bytesIn(chunks));
}
BENCHMARK(BM_NdjsonLineReader)->Unit(benchmark::kMillisecond);

void BM_SseLineReader(benchmark::State& state) {
    const auto chunks = chunked(sseEvent);
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(drain(readSseData(replay(chunks)))));
    state.SetBytesProcessed(state.iterations() * bytesIn(chunks));
}
BENCHMARK(BM_SseLineReader)->Unit(benchmark::kMillisecond);

// A loopback server that answers every request with `tokens` NDJSON lines, each reaching the
// client as a chunk of its own, as a model's tokens do.
class TokenServer {
public:
    explicit TokenServer(int tokens)
        : server_([tokens](QTcpSocket* socket, const QByteArray&) {
              bench::streamChunkedLines(socket, "application/x-ndjson", tokens, ollamaLine);
          }) {}
    QString url() const { return server_.origin() + QStringLiteral("/api/chat"); }

private:
    bench::LoopbackServer server_;
};

HttpBudgets chatBudgets() {
    HttpBudgets budgets;
    budgets.connect = std::chrono::seconds(5);
    budgets.send = std::chrono::seconds(30);
    budgets.receive = std::chrono::seconds(300);
    return budgets;
}

QCoro::Task<qint64> streamTokens(QString url) {
    HttpClient client({{}, {}, chatBudgets()});
    HttpStream stream = co_await client.open(HttpRequest::postJson(url, R"({"model":"qwen2.5:7b","stream":true})"));
    co_return co_await drain(readNdjson(std::move(stream.body)));
}

// The layer's cost per streamed token over loopback: connection, request, head, then one chunk per
// token through the body stream and the NDJSON reader. "per_token" is the measuring thread's CPU time
// per token (the server runs on another thread); "wall_per_token" also holds the waits for the server.
void BM_StreamedTokenOverLoopback(benchmark::State& state) {
    constexpr int tokens = 2000;
    TokenServer server(tokens);
    qint64 received = 0;
    QElapsedTimer wall;
    qint64 wallNs = 0;
    for (auto _ : state) {
        wall.start();
        received += QCoro::waitFor(streamTokens(server.url()));
        wallNs += wall.nsecsElapsed();
    }
    // Seconds per token (shown with an SI prefix: "20u" is 20 µs).
    state.counters["per_token"] =
        benchmark::Counter(double(received), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["wall_per_token"] = benchmark::Counter(double(wallNs) / 1e9 / double(std::max<qint64>(received, 1)));
    if (received != state.iterations() * tokens)
        state.SkipWithError("tokens were lost");
}
BENCHMARK(BM_StreamedTokenOverLoopback)->Unit(benchmark::kMillisecond);

// About 4 MB of frames, answered at once in chunks of 16 KiB, so that the client's reading is what
// limits: the body through the HTTP layer and a reader, in bytes per second of the client's CPU time.
class BulkServer {
public:
    BulkServer(QByteArray contentType, QByteArray (*frame)(int))
        : body_(framesOf(frame)), server_([this, contentType](QTcpSocket* socket, const QByteArray&) {
              socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                            "\r\nTransfer-Encoding: chunked\r\n\r\n");
              for (qsizetype at = 0; at < body_.size(); at += 16384) {
                  const QByteArray piece = body_.mid(at, 16384);
                  socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
              }
              socket->write("0\r\n\r\n");
              socket->disconnectFromHost();
          }) {}
    QString url() const { return server_.origin() + QStringLiteral("/stream"); }
    qint64 size() const { return body_.size(); }

private:
    static QByteArray framesOf(QByteArray (*frame)(int)) {
        QByteArray all;
        for (int i = 0; all.size() < (4 << 20); ++i) all += frame(i);
        return all;
    }
    QByteArray body_;
    bench::LoopbackServer server_;
};

QCoro::Task<qint64> streamFrames(QString url, bool sse) {
    HttpClient client({{}, {}, chatBudgets()});
    HttpStream stream = co_await client.open(HttpRequest::postJson(url, "{}"));
    if (sse)
        co_return co_await drain(readSseData(std::move(stream.body)));
    co_return co_await drain(readNdjson(std::move(stream.body)));
}

void BM_NdjsonOverLoopback(benchmark::State& state) {
    BulkServer server("application/x-ndjson", ollamaLine);
    for (auto _ : state) benchmark::DoNotOptimize(QCoro::waitFor(streamFrames(server.url(), false)));
    state.SetBytesProcessed(state.iterations() * server.size());
}
BENCHMARK(BM_NdjsonOverLoopback)->Unit(benchmark::kMillisecond);

void BM_SseOverLoopback(benchmark::State& state) {
    BulkServer server("text/event-stream", sseEvent);
    for (auto _ : state) benchmark::DoNotOptimize(QCoro::waitFor(streamFrames(server.url(), true)));
    state.SetBytesProcessed(state.iterations() * server.size());
}
BENCHMARK(BM_SseOverLoopback)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace idealoom::platform
