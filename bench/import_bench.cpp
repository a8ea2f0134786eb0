#include <benchmark/benchmark.h>

#include <QFile>

#include "parsers/freeplane_parser.h"

namespace idealoom {
namespace {

// A Freeplane file of `count` nodes, four children per node, each with the attributes a real map
// carries (ids, times, a font, an icon, some with a note and an arrow link).
QByteArray generatedMm(int count) {
    QByteArray xml = "<map version=\"freeplane 1.9.13\">\n";
    const auto childrenOf = [](int i) { return std::pair{4 * i + 1, 4 * i + 4}; };
    // Pre-order over the implicit 4-ary tree, written iteratively.
    std::vector<std::pair<int, bool>> stack{{0, false}};
    while (!stack.empty()) {
        auto [i, closing] = stack.back();
        stack.pop_back();
        if (closing) {
            xml += "</node>\n";
            continue;
        }
        xml += "<node TEXT=\"Idea number " + QByteArray::number(i) + " with some words\" ID=\"ID_" +
               QByteArray::number(i) + "\" CREATED=\"1700000000000\" MODIFIED=\"1700000000" +
               QByteArray::number(i % 1000) + "\">";
        xml += "<font NAME=\"SansSerif\" SIZE=\"12\"/><icon BUILTIN=\"idea\"/>";
        if (i % 5 == 0)
            xml += "<richcontent TYPE=\"NOTE\"><html><body><p>Note of <b>" + QByteArray::number(i) +
                   "</b></p></body></html></richcontent>";
        if (i % 50 == 1)
            xml += "<arrowlink DESTINATION=\"ID_" + QByteArray::number(i / 2) + "\"/>";
        stack.push_back({i, true});
        const auto [first, last] = childrenOf(i);
        for (int c = std::min(last, count - 1); c >= first; --c)
            stack.push_back({c, false});
    }
    xml += "</map>\n";
    return xml;
}

// The shared test files sit beside the repository: <repo>/../shared.
QString sharedDir() {
    const QString source = QStringLiteral(__FILE__);
    return source.section(u'/', 0, -3) + QStringLiteral("/../shared");
}

void importMm(benchmark::State& state, const QByteArray& bytes) {
    std::size_t nodes = 0;
    for (auto _ : state) {
        const MindMap map = FreeplaneParser::parseNow(bytes, QStringLiteral("bench.mm"));
        nodes = map.nodes().size();
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * nodes));
}

void BM_ImportFreeplaneUserGuide(benchmark::State& state) {
    QFile file(sharedDir() + QStringLiteral("/testdata/imports/mm/fp_userguide.mm"));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the shared test files are missing");
        return;
    }
    importMm(state, file.readAll());
}
BENCHMARK(BM_ImportFreeplaneUserGuide)->Unit(benchmark::kMillisecond);

// Cost per node should stay flat from 5,000 to 20,000 nodes.
void BM_ImportGeneratedMm(benchmark::State& state) {
    importMm(state, generatedMm(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ImportGeneratedMm)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace idealoom
