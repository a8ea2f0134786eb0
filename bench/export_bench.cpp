/*
 * Times the export tree, the HTML page and the Markdown outline on one generated map. The map is
 * built before each timed loop, so only the export itself is measured.
 */
#include <benchmark/benchmark.h>

#include "core/models/mind_map.h"
#include "features/export/export_tree.h"
#include "features/export/html_exporter.h"
#include "features/export/markdown_exporter.h"

namespace idealoom {
namespace {

// A map of the given size, four children per node, every third node with a note and a link:
// the shape of a large imported map.
MindMap exportSample(int nodeCount) {
    // One fixed time for all nodes keeps the map identical from run to run.
    const LocalDateTime at = LocalDateTime::fromSecsSinceEpoch(1700000000);
    std::vector<MindMapNode> nodes;
    nodes.reserve(std::size_t(nodeCount));
    for (int i = 0; i < nodeCount; ++i) {
        // Node i hangs under (i - 1) / 4, so nodes 1 to 4 belong to node 0 and nodes 5 to 8 to
        // node 1. A parent thus comes before its children, and only node 0, the sheet's root, has
        // none. The text carries angle brackets and an ampersand, which HTML has to escape.
        MindMapNode::Fields f{
            .id = QStringLiteral("node-%1").arg(i),
            .mapId = QStringLiteral("map-1"),
            .sheetId = QStringLiteral("sheet-1"),
            .parentId = i == 0 ? std::nullopt : std::optional(QStringLiteral("node-%1").arg((i - 1) / 4)),
            .text = QStringLiteral("Idea number %1 with <some> & words").arg(i),
            .createdAt = at,
            .modifiedAt = at,
        };
        if (i % 3 == 0) {
            // The note holds two paragraphs, bold text and an entity, so the exporters meet markup
            // and not just plain words.
            f.noteHtml = QStringLiteral("<p>Note of <b>%1</b></p><p>second &amp; last line</p>").arg(i);
            f.link = QStringLiteral("https://example.org/%1").arg(i);
        }
        nodes.emplace_back(std::move(f));
    }
    return MindMap({.id = QStringLiteral("map-1"),
                    .title = QStringLiteral("Benchmark map"),
                    .createdAt = at,
                    .modifiedAt = at,
                    .sheets = {Sheet({.id = QStringLiteral("sheet-1"), .mapId = QStringLiteral("map-1"),
                                      .rootNodeId = QStringLiteral("node-0")})},
                    .nodes = ModelList<MindMapNode>(std::move(nodes))});
}

void BM_BuildExportTree(benchmark::State& state) {
    const MindMap map = exportSample(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(buildExportTree(map));
    // Counts nodes rather than maps, so the reported rate is nodes per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildExportTree)->Arg(10000)->Unit(benchmark::kMillisecond);

// The conversion to UTF-8 is timed with the page, as it is with the outline below.
void BM_HtmlExport(benchmark::State& state) {
    const MindMap map = exportSample(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(HtmlExporter::page(map).toUtf8());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HtmlExport)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MarkdownExport(benchmark::State& state) {
    const MindMap map = exportSample(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownExporter::outline(map).toUtf8());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MarkdownExport)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace idealoom
