#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include "ai/requests/ai_service.h"
#include "ai/runtime/ollama_client.h"
#include "loopback_server.h"
#include "platform/async/detached.h"
#include "platform/net/http_client.h"
#include "process_memory.h"

namespace idealoom {
namespace {

// A runtime on 127.0.0.1, on a thread of its own, whose every reply is a JSON list that never ends,
// sent as fast as the program takes it, until the program closes the connection.
class EndlessRuntime {
public:
    EndlessRuntime()
        : server_([](QTcpSocket* socket, const QByteArray&) {
              socket->write(
                  "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
              const QByteArray start = R"({"models":[)";
              socket->write(QByteArray::number(start.size(), 16) + "\r\n" + start + "\r\n");
              const QByteArray piece = QByteArray(R"({"name":"m","id":"m"},)").repeated(16384);
              const QByteArray framed = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
              while (socket->state() == QAbstractSocket::ConnectedState) {
                  socket->write(framed);
                  while (socket->bytesToWrite() > 4 * 1024 * 1024 && socket->waitForBytesWritten(1000)) {
                  }
              }
          }) {}
    QString baseUrl() const { return server_.origin() + QStringLiteral("/v1"); }

private:
    bench::LoopbackServer server_;
};

// The readers of whole replies, each against the endless runtime.
enum class Reader { requestServiceModelList, ollamaModelDetails, clientDefaultBound };

QCoro::Task<void> readOnce(Reader reader, QString baseUrl) {
    switch (reader) {
        case Reader::requestServiceModelList: {
            const AiService service(nullptr, nullptr, nullptr);
            AiSettings settings = AiSettings::initial().copyWith({.baseUrl = baseUrl,
                                                                  .model = QStringLiteral("m"),
                                                                  .loaded = true,
                                                                  .providerId = QStringLiteral("ollama")});
            co_await service.listModels(settings);
            co_return;
        }
        case Reader::ollamaModelDetails: {
            OllamaClient client(localRuntimeHttpClient());
            co_await client.kvBytesPerToken(baseUrl, QStringLiteral("m"));
            co_return;
        }
        case Reader::clientDefaultBound: {
            platform::HttpClient client;
            try {
                co_await client.send(platform::HttpRequest::get(baseUrl + QStringLiteral("/models")));
            } catch (const std::exception&) {
            }
            co_return;
        }
    }
}

double loadAverageNow() {
    QFile load(QStringLiteral("/proc/loadavg"));
    if (!load.open(QIODevice::ReadOnly))
        return 0;
    return load.readAll().split(' ').value(0).toDouble();
}

// A reader of a whole reply against a runtime whose reply never ends: the memory the process
// takes above what it held before (the peak, from /proc), and how long until the reader gave up.
// Without a bound the reader runs until memory runs out; the bench stops it after 60 s.
void BM_EndlessReplyMemory(benchmark::State& state) {
    const auto reader = Reader(state.range(0));
    EndlessRuntime runtime;
    const double loadBefore = loadAverageNow();
    for (auto _ : state) {
        bool done = false;
        const double base = bench_memory::statusMegabytes("VmRSS");
        bench_memory::resetPeakMemory();
        QElapsedTimer took;
        took.start();
        platform::spawnDetached([](Reader which, QString url, bool* finished) -> QCoro::Task<void> {
            co_await readOnce(which, url);
            *finished = true;
        }(reader, runtime.baseUrl(), &done));
        if (!bench::runLoopUntil([&] { return done; }, 60'000)) {
            state.SkipWithError("the reader was still reading after 60 s");
            return;
        }
        state.counters["peak_above_base_mb"] = bench_memory::statusMegabytes("VmHWM") - base;
        state.counters["gave_up_after_ms"] = double(took.elapsed());
        bench::runLoopFor(50);
    }
    state.counters["load_avg"] = (loadBefore + loadAverageNow()) / 2;
}
BENCHMARK(BM_EndlessReplyMemory)
    ->ArgName("reader")
    ->Arg(int(Reader::requestServiceModelList))
    ->Arg(int(Reader::ollamaModelDetails))
    ->Arg(int(Reader::clientDefaultBound))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace idealoom
