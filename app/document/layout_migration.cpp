#include "document/layout_migration.h"

#include <qcoro/qcorofuture.h>
#include <QHash>
#include <QJsonValue>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <limits>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/app_settings_file.h"
#include "core/storage/contribution_store.h"
#include "core/storage/import_activity.h"
#include "core/storage/map_store.h"
#include "core/storage/node_store.h"
#include "document/layout/fold_spread.h"
#include "document/layout/layout_materialiser.h"
#include "document/layout/worker_font.h"
#include "document/load_mind_map.h"
#include "platform/async/running_work.h"
#include "platform/async/time_limit.h"
#include "platform/state/provider.h"

namespace idealoom {

namespace {

const QString kChecksKey = QStringLiteral("layout_position_checks");
// A slice of the nodes table takes a few milliseconds to read; the event loop runs between slices.
constexpr int kSliceRows = 2000;
// Positions of one map go in transactions of this many rows.
constexpr std::size_t kStoreRows = 2000;
// The maps loaded in one pass over the nodes table hold at most about this many nodes together.
constexpr qint64 kPassNodes = 100000;

struct MigrationCounts {
    int loadedByLastRun = 0;
    int finishedRuns = 0;
};
const platform::Provider<MigrationCounts> migrationCounts;

int& loadedByLastRun() {
    return migrationCounts().loadedByLastRun;
}

int& finishedRuns() {
    return migrationCounts().finishedRuns;
}

struct RunEnd {
    ~RunEnd() { ++finishedRuns(); }
};

bool positioned(const MindMapNode& node) {
    return node.positionX() && node.positionY();
}

// A map's nodes without a position: how many, and how they and their parents looked.
struct MapCounts {
    qint64 unpositioned = 0;
    QString fingerprint;
};

QCoro::Task<void> letTheInterfaceRun() {
    co_await platform::delay(std::chrono::milliseconds(0));
}

// While an import saves, its transaction holds the database file: a statement here would hold the
// window until the commit. Every step of the migration that reaches the database waits for it.
QCoro::Task<void> databaseFree() {
    co_await importDone();
}

// One pass over the whole table, slice by slice.
template <typename Visit>
QCoro::Task<void> forEachSlice(AppDatabase& db, const Visit& visit) {
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        co_await databaseFree();
        const std::optional<qint64> end = co_await db.nodes().sliceEnd(after, kSliceRows);
        if (!end)
            break;
        co_await visit(after, *end);
        after = *end;
        co_await letTheInterfaceRun();
    }
}

// The maps with nodes that lack a position, from the index of such nodes alone.
QCoro::Task<QHash<QString, MapCounts>> countNodes(AppDatabase& db) {
    QHash<QString, MapCounts> counts;
    co_await databaseFree();
    const std::vector<NodeStore::UnpositionedNodes> found = co_await db.nodes().unpositioned();
    for (const auto& map : found) counts.insert(map.mapId, {map.count, map.fingerprint});
    co_return counts;
}

QCoro::Task<QHash<QString, std::vector<DbNode>>> nodesOf(AppDatabase& db, const QSet<QString>& mapIds) {
    QHash<QString, std::vector<DbNode>> rows;
    const auto visit = [&](qint64 after, qint64 end) -> QCoro::Task<void> {
        std::vector<DbNode> slice = co_await db.nodes().inRowRange(after, end);
        for (DbNode& row : slice) {
            if (mapIds.contains(row.mapId))
                rows[row.mapId].push_back(std::move(row));
        }
    };
    co_await forEachSlice(db, visit);
    co_return rows;
}

struct Placement {
    NodePositions positions;  // for nodes that had none
    NodePositions moved;      // for nodes placed afresh where the old fold spread was undone
    bool refolded = false;
    std::exception_ptr failure;
};

// Pure work on plain values, so it runs on a worker with a metrics object (and cache) of its own.
Placement placeOnWorker(DbMap mapRow, std::vector<DbSheet> sheetRows, std::vector<DbNode> nodeRows, QFont font,
                        QSet<QString> badged, QHash<QString, QSizeF> painted) {
    const platform::RunningWork named(QStringLiteral("position check of map ") + mapRow.id);
    Placement placement;
    try {
        std::vector<Sheet> sheets;
        sheets.reserve(sheetRows.size());
        for (const DbSheet& row : sheetRows)
            sheets.push_back(sheetFromRow(row));
        std::vector<MindMapNode> nodes;
        nodes.reserve(nodeRows.size());
        for (const DbNode& row : nodeRows)
            nodes.push_back(mindMapNodeFromRow(row));
        const MindMap stored({.id = mapRow.id,
                              .title = mapRow.title,
                              .createdAt = mapRow.createdAt,
                              .modifiedAt = mapRow.modifiedAt,
                              .sheets = ModelList<Sheet>(std::move(sheets)),
                              .nodes = ModelList<MindMapNode>(std::move(nodes))});
        const NodeMetrics metrics(std::move(font), std::move(badged), std::move(painted));
        // Sheets placed while folded branches kept the room of their hidden subtrees are placed
        // afresh, once: laid out anew they no longer show the spread.
        const MindMap unspread = withoutFoldSpread(stored, metrics);
        placement.refolded = !unspread.isSameObject(stored);
        // At quit nothing is stored any more: the next unlock places the map.
        if (platform::workersStopRequested())
            return Placement{};
        const MindMap placed = withMaterialisedPositions(unspread, metrics);
        if (placed.isSameObject(stored))
            return placement;
        // withMaterialisedPositions keeps the node order, so stored and placed pair up by index.
        for (std::size_t i = 0; i < placed.nodes().size(); ++i) {
            const MindMapNode& before = stored.nodes()[i];
            const MindMapNode& after = placed.nodes()[i];
            if (!positioned(after))
                continue;
            const NodePosition position{after.positionX(), after.positionY()};
            if (!positioned(before))
                placement.positions.emplace_back(after.id(), position);
            else if (before.positionX() != after.positionX() || before.positionY() != after.positionY())
                placement.moved.emplace_back(after.id(), position);
        }
    } catch (...) {
        placement.failure = std::current_exception();
    }
    return placement;
}

QCoro::Task<int> storeInSlices(AppDatabase& db, const NodePositions& positions) {
    int stored = 0;
    for (std::size_t from = 0; from < positions.size(); from += kStoreRows) {
        const auto to = std::min(positions.size(), from + kStoreRows);
        const NodePositions part(positions.begin() + from, positions.begin() + to);
        co_await databaseFree();
        const int storedNow = co_await db.nodes().storeMissingPositions(part);
        stored += storedNow;
        if (to < positions.size())
            co_await letTheInterfaceRun();
    }
    co_return stored;
}

// Candidates in the list's order, cut into groups that one pass over the table can hold.
std::vector<std::vector<DbMap>> passesOf(const std::vector<DbMap>& candidates,
                                         const QHash<QString, MapCounts>& counts) {
    std::vector<std::vector<DbMap>> passes;
    qint64 held = 0;
    for (const DbMap& map : candidates) {
        // The unplaced nodes stand in for the map's size: at the first run every node of a map
        // lacks a position; later a changed map with few of them may be larger than it counts.
        const qint64 nodes = counts.value(map.id).unpositioned;
        if (passes.empty() || (held > 0 && held + nodes > kPassNodes)) {
            passes.emplace_back();
            held = 0;
        }
        passes.back().push_back(map);
        held += nodes;
    }
    return passes;
}

}  // namespace

static QCoro::Task<QJsonObject> loadChecksFromSettings() {
    const QJsonObject settings = co_await AppSettingsFile::read();
    co_return settings.value(kChecksKey).toObject();
}

static QCoro::Task<void> saveChecksToSettings(QJsonObject checks) {
    try {
        // A named function object: a temporary handed to a coroutine would be destroyed twice by
        // this compiler, and with it the captured object.
        const std::function<void(QJsonObject&)> change = [checks](QJsonObject& settings) {
            settings.insert(kChecksKey, checks);
        };
        co_await AppSettingsFile::update(change);
    } catch (const std::exception& error) {
        logWarn(QStringLiteral("[migrate] checked maps not remembered: ") + QString::fromUtf8(error.what()));
    }
}

PositionCheckStore PositionCheckStore::settingsFile() {
    PositionCheckStore store;
    store.load = [] { return loadChecksFromSettings(); };
    store.save = [](QJsonObject checks) { return saveChecksToSettings(std::move(checks)); };
    return store;
}

// What the run found is stored over what the store holds now: maps remembered meanwhile by
// someone else (an import that finished during the run) stay; those that the run started from are
// replaced by what it remembers now, deleted maps dropped with them.
static QCoro::Task<void> saveChecks(const PositionCheckStore& store, const QJsonObject& startedFrom,
                                    const QJsonObject& remembered) {
    if (!store.save)
        co_return;
    // No co_await inside a conditional expression: g++ 12 destroys its temporaries twice.
    QJsonObject now;
    if (store.load)
        now = co_await store.load();
    for (auto it = startedFrom.begin(); it != startedFrom.end(); ++it) now.remove(it.key());
    for (auto it = remembered.begin(); it != remembered.end(); ++it) now.insert(it.key(), it.value());
    co_await store.save(std::move(now));
}

QCoro::Task<void> rememberPlacedMaps(QHash<QString, QString> fingerprints, PositionCheckStore store) {
    if (fingerprints.isEmpty() || !store.save)
        co_return;
    QJsonObject checks;
    if (store.load)
        checks = co_await store.load();
    for (auto it = fingerprints.cbegin(); it != fingerprints.cend(); ++it)
        checks.insert(it.key(), it.value());
    co_await store.save(std::move(checks));
}

QCoro::Task<int> migrateMissingNodePositions(AppDatabase& db, NodeMetrics metrics, PositionCheckStore store) {
    loadedByLastRun() = 0;
    const RunEnd end;
    co_await databaseFree();
    const std::vector<DbMap> maps = co_await db.maps().all();
    const QHash<QString, MapCounts> counts = co_await countNodes(db);
    QJsonObject checked;
    if (store.load)
        checked = co_await store.load();

    // Only maps that still hold nodes without a position are remembered; deleted maps drop out.
    QJsonObject remembered;
    std::vector<DbMap> candidates;
    for (const DbMap& map : maps) {
        const MapCounts found = counts.value(map.id);
        if (found.unpositioned == 0)
            continue;
        if (checked.value(map.id).toString() == found.fingerprint)
            remembered.insert(map.id, found.fingerprint);
        else
            candidates.push_back(map);
    }
    if (candidates.empty()) {
        if (remembered != checked)
            co_await saveChecks(store, checked, remembered);
        co_return 0;
    }

    int count = 0;
    for (const std::vector<DbMap>& pass : passesOf(candidates, counts)) {
        QSet<QString> ids;
        for (const DbMap& map : pass)
            ids.insert(map.id);
        QHash<QString, std::vector<DbNode>> rows = co_await nodesOf(db, ids);
        for (const DbMap& map : pass) {
            ++loadedByLastRun();
            co_await databaseFree();
            std::vector<DbSheet> sheets = co_await db.maps().sheetsOf(map.id);
            QSet<QString> badged = co_await db.contributions().nodeIdsOfMap(map.id);
            QFuture<Placement> placing =
                QtConcurrent::run(placeOnWorker, map, std::move(sheets), rows.take(map.id),
                                  fontOfItsOwn(metrics.baseFont()), std::move(badged), metrics.measuredSizes());
            const Placement placement = co_await placing;
            if (placement.failure) {
                co_await saveChecks(store, checked, remembered);
                std::rethrow_exception(placement.failure);
            }
            if (placement.refolded) {
                log(QStringLiteral("[layout] %1: folded branches laid out afresh").arg(map.id));
                co_await databaseFree();
                co_await db.nodes().storeComputedPositions(placement.moved);
                count += static_cast<int>(placement.moved.size());
            }
            const int stored = co_await storeInSlices(db, placement.positions);
            count += stored;
            // How the map's unplaced nodes look now that its positions are stored; a change by the
            // user meanwhile makes the next run check it again.
            co_await databaseFree();
            const std::vector<NodeStore::UnpositionedNodes> left = co_await db.nodes().unpositioned(map.id);
            if (!left.empty())
                remembered.insert(map.id, left.front().fingerprint);
        }
        co_await saveChecks(store, checked, remembered);
    }
    co_return count;
}

namespace layout_migration_testing {
int mapsLoadedByLastRun() {
    return loadedByLastRun();
}
int runsFinished() {
    return finishedRuns();
}
}  // namespace layout_migration_testing

}  // namespace idealoom
