/*
 * Times two model strategies reading a loosely written reply of about 20,000 characters, and the
 * formatter writing the context block of a 2,000-node map. Each input is built once before the
 * timed loop, so its construction is not measured. The inputs are the same on every run, and the
 * counters report the size of the input or output and, for the replies, how many edits were read.
 */
#include <benchmark/benchmark.h>

#include "ai/models/node_ai_context.h"
#include "ai/strategies/mistral_strategy.h"
#include "ai/strategies/qwen25_strategy.h"
#include "core/models/mind_map.h"

namespace idealoom {
namespace {

// About 20 KB as Qwen 2.5 writes it at its loosest: reasoning and prose around a fence, detached
// ids, decorated actions, missing commas, and comments and a trailing comma that defeat the
// baseline and send the reading to the tolerant parse.
QString looseQwenReply() {
    QString reply = QStringLiteral("<think>The user wants more on the planets. ") + QString("Let me plan. ").repeated(40) +
                    QStringLiteral("</think>\nHere are my suggestions:\n```json\n{\"mapEdits\":[\n");
    int i = 0;
    // The size is checked only between rounds, so the last round is whole and the reply ends a
    // little above 20,000 characters.
    while (reply.size() < 20000) {
        // Ids count up from a fixed start as eight hex digits: round 0 gives a1b2c3d4, round 1
        // a1b2c3d5, round 12 a1b2c3e0.
        const QString id = QStringLiteral("%1").arg(0xa1b2c3d4u + unsigned(i), 8, 16, QLatin1Char('0'));
        // Each round has three edits with a different flaw: an id in square brackets and a
        // decorated action, a nodeId split off into an object of its own, and a missing comma
        // before "text". Every %1 becomes the id and every %2 the round number. The comma ending
        // the last round is the trailing one before the closing bracket.
        reply += QStringLiteral("  {\"action\": \"- addChild\", \"parentId\": \"[%1]\", \"text\": \"Subtopic %2 with a few words\"},\n"
                                "  {\"action\":\"appendNote\",\"text\":\"A longer analysis of subtopic %2, with caveats.\"}, {\"nodeId\":\"%1\"},\n"
                                "  {\"action\":\"appendDetail\",\"nodeId\":\"%1\"\n   \"text\":\"Short definition %2.\"}, // why\n")
                     .arg(id)
                     .arg(i);
        ++i;
    }
    reply += QStringLiteral("]}\n```\nTell me if you want more.");
    return reply;
}

// About 20 KB as Mistral writes it: comments around and inside the list, missing commas, no
// tempIds, and a trailing comma.
QString looseMistralReply() {
    QString reply = QStringLiteral("// Here is my plan for the map\n```json\n{\"mapEdits\":[ // children first\n");
    int i = 0;
    while (reply.size() < 20000) {
        const QString id = QStringLiteral("%1").arg(0xa1b2c3d4u + unsigned(i), 8, 16, QLatin1Char('0'));
        // The second edit hangs under "t1", "t3", "t5" and so on: the first addChild of its own
        // round, if the addChild edits are counted from one. No edit declares such an id, so the
        // link rests on position alone. The web address in the note has two slashes inside a
        // string, which must not be taken for the start of a comment.
        reply += QStringLiteral("  {\"action\":\"addChild\",\"parentId\":\"%1\",\"text\":\"Subtopic %2 with a few words\"}, /* new */\n"
                                "  {\"action\":\"addChild\",\"parentId\":\"t%3\",\"text\":\"Detail of subtopic %2\"},\n"
                                "  {\n    \"action\": \"appendNote\"\n    \"nodeId\": \"%1\"\n"
                                "    \"text\": \"A longer analysis of subtopic %2, see https://example.org/%2\"\n  },\n")
                     .arg(id)
                     .arg(i)
                     .arg(2 * i + 1);
        ++i;
    }
    reply += QStringLiteral("]}\n```\n// Tell me if you want more.");
    return reply;
}

void BM_ParseLooseReply20KB_Qwen25(benchmark::State& state) {
    const QString reply = looseQwenReply();
    std::size_t edits = 0;
    for (auto _ : state) {
        const auto parsed = Qwen25Strategy::instance().parseMapEdits(reply);
        // A reply that cannot be read counts as zero edits, so the counter shows when a fast time
        // only means that the parse gave up. The value kept is that of the last iteration.
        edits = parsed ? std::size_t(parsed->size()) : 0;
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["replyBytes"] = double(reply.size());
    state.counters["edits"] = double(edits);
}
BENCHMARK(BM_ParseLooseReply20KB_Qwen25)->Unit(benchmark::kMicrosecond);

void BM_ParseLooseReply20KB_Mistral(benchmark::State& state) {
    const QString reply = looseMistralReply();
    std::size_t edits = 0;
    for (auto _ : state) {
        const auto parsed = MistralStrategy::instance().parseMapEdits(reply);
        edits = parsed ? std::size_t(parsed->size()) : 0;
        benchmark::DoNotOptimize(parsed);
    }
    // size() counts UTF-16 units; the reply is plain ASCII, so the number equals its bytes in
    // UTF-8.
    state.counters["replyBytes"] = double(reply.size());
    state.counters["edits"] = double(edits);
}
BENCHMARK(BM_ParseLooseReply20KB_Mistral)->Unit(benchmark::kMicrosecond);

// 2,000 nodes, four children per node; every fifth has a note, every seventh tags and a link.
MindMap largeMap() {
    const LocalDateTime now = LocalDateTime::fromSecsSinceEpoch(1714572000);
    std::vector<MindMapNode> nodes;
    nodes.reserve(2000);
    for (int i = 0; i < 2000; ++i) {
        // The parent of node i is node (i - 1) / 4: nodes 1 to 4 hang under 0, nodes 5 to 8 under
        // 1, and node 1999 under 499. Parents therefore come before their children in the list,
        // and only node 0 has none.
        MindMapNode::Fields f{
            .id = QStringLiteral("%1-1111-4111-8111-111111111111").arg(unsigned(i), 8, 16, QLatin1Char('0')),
            .mapId = "m1",
            .sheetId = "s1",
            .parentId = i == 0 ? std::nullopt
                               : std::optional<QString>(QStringLiteral("%1-1111-4111-8111-111111111111")
                                                            .arg(unsigned((i - 1) / 4), 8, 16, QLatin1Char('0'))),
            .text = QStringLiteral("Idea number %1 with some words").arg(i),
            .createdAt = now,
            .modifiedAt = now,
        };
        if (i % 5 == 0)
            f.noteHtml = QStringLiteral("<p>Note of <b>idea %1</b> &amp; its caveats,</p><p>with a second paragraph.</p>").arg(i);
        // This gives 286 nodes with tags and a link beside the 400 with a note; the 58 whose
        // number divides by 35, the root among them, have both.
        if (i % 7 == 0) {
            f.tags = {"alpha", "beta"};
            f.link = QStringLiteral("https://example.org/idea/%1").arg(i);
        }
        nodes.push_back(MindMapNode(std::move(f)));
    }
    // Braced initialisers run in the order written, so the root's id is read from the vector
    // before the nodes are moved out of it. Swapping the two fields would read from an emptied
    // vector.
    return MindMap({
        .id = "m1",
        .title = "Large map",
        .createdAt = now,
        .modifiedAt = now,
        .sheets = {Sheet({.id = "s1", .mapId = "m1", .title = "Sheet", .rootNodeId = nodes.front().id()})},
        .nodes = ModelList<MindMapNode>(std::move(nodes)),
    });
}

void BM_MapContextBlock2000Nodes(benchmark::State& state) {
    const MindMap map = largeMap();
    qsizetype length = 0;
    for (auto _ : state) {
        // The block is made and destroyed within the loop, so freeing the string is part of the
        // measured time.
        const QString block = NodeAiContextFormatter::buildMapContextBlock(map);
        length = block.size();
        benchmark::DoNotOptimize(block);
    }
    state.counters["chars"] = double(length);
}
BENCHMARK(BM_MapContextBlock2000Nodes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace idealoom
