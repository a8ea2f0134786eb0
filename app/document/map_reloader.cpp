#include "document/map_reloader.h"

#include <qcoro/qcorofuture.h>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <utility>

#include "core/storage/app_database.h"
#include "core/storage/node_store.h"
#include "document/load_mind_map.h"
#include "platform/async/detached.h"
#include "platform/async/time_limit.h"
#include "platform/memory/heap_policy.h"

namespace idealoom {

namespace {

// Point reads cost about as much as a sixteenth of the pages a whole read decrypts.
std::size_t patchLimit(std::size_t nodeCount) {
    return std::max<std::size_t>(256, nodeCount / 16);
}

// Past this many patched nodes the patch and the map's handing over take a turn each.
constexpr std::size_t wholeSheetPatch = 4096;

// An edit of a map this large places, reloads and frees tens of megabytes on several threads.
constexpr qsizetype trimAfterEditsFrom = 10'000;

}  // namespace

QCoro::Task<MindMap> MindMapReloader::load(std::shared_ptr<AppDatabase> db, QString mapId) {
    // A large patch runs on a worker and owns the kept nodes until it is done.
    while (!landing_.isFinished()) {
        co_await landing_;
    }
    if (kept_ && kept_->mapId == mapId && kept_->db.lock() == db) {
        std::optional<MindMap> map = co_await patched(*db);
        if (map) {
            lastLoad_ = LastLoad::changedRows;
            if (map->nodes().size() >= trimAfterEditsFrom)
                platform::trimHeapsWhenQuiet();
            co_return std::move(*map);
        }
    }
    kept_.reset();
    ++generation_;
    lastLoad_ = LastLoad::whole;
    // Asked first: it opens the connection, and a mark taken before that would not hold.
    const qint64 version = db->dataVersion();
    const quint64 mark = db->nodes().rowMark();
    const qint64 bound = db->nodes().maxRowid();
    MindMap map = co_await loadMindMap(*db, mapId);
    // Nothing may have written between the mark and the end of the read.
    if (db->nodes().rowMark() == mark) {
        kept_ = Kept{.db = db,
                     .mapId = mapId,
                     .mark = mark,
                     .dataVersion = version,
                     .rowidBound = bound,
                     .read = map.nodes()};
        // Copied and indexed by id while the map first shows, not in the first edit after it
        // (30 ms at 100,000 nodes), and on a worker: on this thread the copy alone held the
        // opening's busiest turn 50 ms longer at 300,000 nodes. An edit before the worker is done
        // makes them at once.
        platform::spawnDetached(makeKeptOnWorker(this, alive_, generation_));
    }
    co_return map;
}

namespace {

struct Replacement {
    qsizetype at;  // -1: appended
    MindMapNode node;
};

struct KeptNodes {
    std::vector<MindMapNode> nodes;
    QHash<QString, qsizetype> indexById;
};

// Model values are immutable and their handles may be copied on any thread.
KeptNodes keptNodesOf(const ModelList<MindMapNode>& read) {
    KeptNodes kept{std::vector<MindMapNode>(read.begin(), read.end()), {}};
    kept.indexById.reserve(static_cast<qsizetype>(kept.nodes.size()));
    for (std::size_t i = 0; i < kept.nodes.size(); ++i)
        kept.indexById.insert(kept.nodes[i].id(), static_cast<qsizetype>(i));
    return kept;
}

// Queued positions first, in the order queued; the rows read since give the queued positions as
// well, so a row changed since wins over a position queued before it. Gives back the nodes replaced.
std::vector<MindMapNode> applyPatch(std::vector<MindMapNode>& nodes, QHash<QString, qsizetype>& indexById,
                                    const std::vector<const NodePositions*>& placed,
                                    std::vector<Replacement> rows) {
    std::vector<const NodePosition*> latest;
    std::vector<qsizetype> moved;
    for (const NodePositions* positions : placed) {
        if (latest.empty())
            latest.assign(nodes.size(), nullptr);
        for (const auto& [id, position] : *positions) {
            const auto known = indexById.constFind(id);
            if (known == indexById.cend())
                continue;
            const auto at = static_cast<std::size_t>(*known);
            if (!latest[at])
                moved.push_back(*known);
            latest[at] = &position;
        }
    }
    std::vector<MindMapNode> retired;
    retired.reserve(moved.size() + rows.size());
    for (const qsizetype at : moved) {
        MindMapNode& node = nodes[static_cast<std::size_t>(at)];
        const NodePosition& position = *latest[static_cast<std::size_t>(at)];
        if (node.positionX() == position.x && node.positionY() == position.y)
            continue;
        MindMapNode::Fields fields = node.fields();
        fields.positionX = position.x;
        fields.positionY = position.y;
        retired.push_back(std::exchange(node, MindMapNode(std::move(fields))));
    }
    for (Replacement& row : rows) {
        if (row.at >= 0) {
            retired.push_back(std::exchange(nodes[static_cast<std::size_t>(row.at)], std::move(row.node)));
        } else {
            indexById.insert(row.node.id(), static_cast<qsizetype>(nodes.size()));
            nodes.push_back(std::move(row.node));
        }
    }
    return retired;
}

QCoro::Task<void> retire(std::vector<MindMapNode> nodes) {
    // By then the canvas has let the map before go (it takes a new one within two turns).
    co_await platform::delay(std::chrono::milliseconds(250));
    // Not a capturing lambda awaited here: GCC 12 freed the nodes of such a temporary twice.
    auto held = std::make_shared<std::vector<MindMapNode>>(std::move(nodes));
    QThreadPool::globalInstance()->start([held] { held->clear(); });
}

}  // namespace

void MindMapReloader::makeKept() {
    Kept& kept = *kept_;
    if (kept.made)
        return;
    KeptNodes made = keptNodesOf(kept.read);
    kept.nodes = std::move(made.nodes);
    kept.indexById = std::move(made.indexById);
    kept.read = {};
    kept.made = true;
}

QCoro::Task<void> MindMapReloader::makeKeptOnWorker(MindMapReloader* self, std::weak_ptr<char> alive,
                                                    quint64 generation) {
    KeptNodes made = co_await QtConcurrent::run(keptNodesOf, self->kept_->read);
    // Gone, loaded again since (the new load keeps its own nodes), or made here meanwhile.
    if (!alive.lock() || self->generation_ != generation || !self->kept_ || self->kept_->made)
        co_return;
    Kept& kept = *self->kept_;
    kept.nodes = std::move(made.nodes);
    kept.indexById = std::move(made.indexById);
    kept.read = {};
    kept.made = true;
}

namespace {

// The rows an edit changed, in rowid order, in a few statements rather than one each.
std::vector<std::pair<qint64, DbNode>> changedRows(AppDatabase& db, std::vector<qint64> rowids) {
    return db.nodes().byRowidsWithoutEmbedding(std::move(rowids));
}

}  // namespace

QCoro::Task<std::optional<MindMap>> MindMapReloader::patched(AppDatabase& db) {
    makeKept();
    Kept& kept = *kept_;
    if (db.dataVersion() != kept.dataVersion)
        co_return std::nullopt;
    const std::optional<std::vector<NodeStore::Change>> changes = db.nodes().changesSince(kept.mark);
    if (!changes)
        co_return std::nullopt;
    const quint64 mark = db.nodes().rowMark();
    std::vector<qint64> rowids;
    rowids.reserve(changes->size());
    std::vector<const NodePositions*> placed;
    for (const NodeStore::Change& change : *changes) {
        if (change.positions) {
            placed.push_back(change.positions.get());
            continue;
        }
        if (change.row.kind == NodeStore::RowChange::Kind::remove)
            co_return std::nullopt;
        rowids.push_back(change.row.rowid);
    }
    std::sort(rowids.begin(), rowids.end());
    rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
    if (rowids.size() > patchLimit(kept.nodes.size()))
        co_return std::nullopt;

    // Decided in full before anything kept changes: a patch that cannot be made leaves it as it was.
    qint64 bound = kept.rowidBound;
    std::vector<Replacement> rows;
    rows.reserve(rowids.size());
    // A row that is not there was inserted by a transaction that was rolled back (a removal would
    // have been logged).
    for (auto& [rowid, row] : changedRows(db, std::move(rowids))) {
        const auto known = kept.indexById.constFind(row.id);
        if (row.mapId != kept.mapId) {
            if (known != kept.indexById.cend())
                co_return std::nullopt;
            continue;
        }
        MindMapNode node = mindMapNodeFromRow(row);
        if (known != kept.indexById.cend()) {
            rows.push_back({*known, std::move(node)});
        } else if (rowid > bound) {
            // Rows are read in rowid order: a new row past every kept one comes last.
            rows.push_back({-1, std::move(node)});
            bound = rowid;
        } else {
            co_return std::nullopt;
        }
    }
    std::size_t positionCount = 0;
    for (const NodePositions* positions : placed) positionCount += positions->size();
    kept.rowidBound = bound;
    kept.mark = mark;
    ModelList<MindMapNode> nodes;
    std::vector<MindMapNode> retired;
    if (positionCount + rows.size() <= wholeSheetPatch) {
        retired = applyPatch(kept.nodes, kept.indexById, placed, std::move(rows));
        nodes = ModelList<MindMapNode>(kept.nodes);
    } else {
        // A re-placed sheet changes every node: copying them here held the turn that shows them
        // 120 ms at 100,000 nodes. The canvas takes the map in a turn of its own.
        landing_ = QtConcurrent::run([&kept, &placed, &rows, &nodes, &retired] {
            retired = applyPatch(kept.nodes, kept.indexById, placed, std::move(rows));
            nodes = ModelList<MindMapNode>(kept.nodes);
        });
        co_await landing_;
    }
    // The map shown before still holds the replaced nodes; freed here once it is gone, they would
    // take the turn that drops it.
    if (retired.size() > wholeSheetPatch)
        platform::spawnDetached(retire(std::move(retired)));
    MindMap map = co_await loadMindMapAround(db, kept.mapId, std::move(nodes));
    if (db.nodes().rowMark() != mark)
        kept_.reset();
    co_return map;
}

}  // namespace idealoom
