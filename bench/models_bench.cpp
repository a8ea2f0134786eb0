/*
 * Measures how fast mind map nodes turn into text and back, on a generated map of 10,000 nodes.
 * One benchmark writes the node array as JSON, a second parses such text into nodes again, a third
 * takes single node columns through their text form, and the last does the same with date-times.
 * The first three work on the same generated map, built before the timed loop. Each reports its
 * throughput in nodes or date-times, so the rates can be compared.
 */
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/models/mind_map.h"
#include "core/models/text_list_json.h"

namespace idealoom {
namespace {

using Json = nlohmann::ordered_json;

// Sets both the work done in a pass and the factor for items processed, so the two must change
// together.
constexpr int nodeCount = 10000;

// Every third node carries everything a rich import gives; the rest are plain typed nodes.
MindMapNode makeNode(int i, const LocalDateTime& created) {
    const QString id = QStringLiteral("node-%1").arg(i);
    // Node 0 is the root, without a parent; the others hang four to a parent through (i - 1) / 4.
    // Nodes 1 to 4 go under node-0, and node 5 gives 4 / 4 = 1, so it goes under node-1.
    MindMapNode::Fields f{
        .id = id,
        .mapId = "map-1",
        .sheetId = "sheet-1",
        .parentId = i == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("node-%1").arg((i - 1) / 4)),
        .text = QStringLiteral("Idea number %1 with some words").arg(i),
        .positionX = i * 12.5,
        .positionY = -i * 3.25,
        .createdAt = created.addMicroseconds(i * 17),
        .modifiedAt = created.addMicroseconds(i * 31),
    };
    // This holds for i = 0, 3, 6 up to 9999, which makes 3,334 rich nodes, the root among them.
    if (i % 3 == 0) {
        f.noteHtml = QStringLiteral("<p>Note of <b>%1</b></p>").arg(i);
        f.link = QStringLiteral("https://example.org/%1").arg(i);
        f.style = NodeStyle({.shape = NodeShape::roundRect, .color = "#112233", .backgroundColor = "#FFEECC",
                             .fontSize = 14.0, .bold = true, .maxWidth = 300.0});
        f.edgeStyle = EdgeStyle({.style = EdgeStyleType::linear, .color = "#445566", .width = 2.0});
        f.icons = {"star", "flag"};
        f.tags = {"alpha", "beta"};
        f.attributes = {NodeAttribute("owner", "ann"), NodeAttribute("cost", "12")};
        f.cloud = CloudStyle({.color = "#DDEEFF", .shape = CloudShape::roundRect});
    }
    return MindMapNode(std::move(f));
}

MindMap makeMap() {
    // The clock is read once, so the nodes' times differ only by the offsets that makeNode adds.
    const LocalDateTime created = LocalDateTime::now();
    std::vector<MindMapNode> nodes;
    nodes.reserve(nodeCount);
    for (int i = 0; i < nodeCount; ++i)
        nodes.push_back(makeNode(i, created));
    // The ids here must match those makeNode writes: map-1, sheet-1, and node-0 as the root.
    return MindMap({
        .id = "map-1",
        .title = "Benchmark",
        .createdAt = created,
        .modifiedAt = created,
        .sheets = {Sheet({.id = "sheet-1", .mapId = "map-1", .title = "Sheet", .rootNodeId = "node-0"})},
        .nodes = ModelList<MindMapNode>(std::move(nodes)),
    });
}

QString mapNodesText(const MindMap& map) {
    Json nodes = Json::array();
    for (const MindMapNode& node : map.nodes())
        nodes.push_back(node.toJson());
    // The conversion from UTF-8 to QString is part of what the serialising benchmark times.
    return QString::fromStdString(nodes.dump());
}

void BM_SerialiseMap10kNodes(benchmark::State& state) {
    const MindMap map = makeMap();
    for (auto _ : state)
        benchmark::DoNotOptimize(mapNodesText(map));
    state.SetItemsProcessed(state.iterations() * nodeCount);
}
BENCHMARK(BM_SerialiseMap10kNodes)->Unit(benchmark::kMillisecond);

void BM_ParseMap10kNodes(benchmark::State& state) {
    const std::string text = mapNodesText(makeMap()).toStdString();
    state.counters["bytes"] = static_cast<double>(text.size());
    for (auto _ : state) {
        // A pass covers parsing the text, building the nodes and freeing both.
        const Json array = Json::parse(text);
        std::vector<MindMapNode> nodes;
        nodes.reserve(array.size());
        for (const Json& item : array)
            nodes.push_back(MindMapNode::fromJson(item));
        benchmark::DoNotOptimize(nodes.data());
    }
    state.SetItemsProcessed(state.iterations() * nodeCount);
}
BENCHMARK(BM_ParseMap10kNodes)->Unit(benchmark::kMillisecond);

// What saving and loading the node rows does: the style, edge style, cloud and list columns.
void BM_NodeRowColumns10kNodes(benchmark::State& state) {
    const MindMap map = makeMap();
    for (auto _ : state) {
        for (const MindMapNode& node : map.nodes()) {
            // Plain nodes take part here too, while the edge style and cloud below are converted
            // only where a node has them.
            const NodeStyle style = NodeStyle::fromJsonText(node.style().toJsonText());
            if (node.edgeStyle())
                benchmark::DoNotOptimize(EdgeStyle::fromJsonText(node.edgeStyle()->toJsonText()));
            if (node.cloud())
                benchmark::DoNotOptimize(CloudStyle::fromJsonText(node.cloud()->toJsonText()));
            benchmark::DoNotOptimize(textListFromJsonText(textListToJsonText(node.tags())));
            benchmark::DoNotOptimize(NodeAttribute::listFromJsonText(NodeAttribute::listToJsonText(node.attributes())));
            benchmark::DoNotOptimize(style);
        }
    }
    state.SetItemsProcessed(state.iterations() * nodeCount);
}
BENCHMARK(BM_NodeRowColumns10kNodes)->Unit(benchmark::kMillisecond);

// The two date-times of every node go through the machine's local time.
void BM_DateTimeText10kNodes(benchmark::State& state) {
    const LocalDateTime start = LocalDateTime::now();
    for (auto _ : state) {
        // Steps of 997 µs give each call a different time; the last one lies 9999 * 997 µs, about
        // 9.97 s, after the start.
        for (int i = 0; i < nodeCount; ++i)
            benchmark::DoNotOptimize(LocalDateTime::fromIsoText(start.addMicroseconds(i * 997).toIsoText()));
    }
    state.SetItemsProcessed(state.iterations() * nodeCount);
}
BENCHMARK(BM_DateTimeText10kNodes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace idealoom
