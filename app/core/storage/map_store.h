#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>
#include <vector>

#include "core/storage/boundary_records.h"
#include "core/storage/edge_records.h"
#include "core/storage/map_records.h"
#include "core/storage/named_style_records.h"
#include "core/storage/sheet_records.h"

namespace idealoom {

class StoreConnection;
class MindMap;

// The maps and what a map holds besides its nodes (sheets, relationship edges, named styles,
// boundaries), over the database's one connection; statements run as AppDatabase's do.
class MapStore {
public:
    explicit MapStore(StoreConnection& database) : database_(database) {}
    MapStore(const MapStore&) = delete;
    MapStore& operator=(const MapStore&) = delete;

    // Latest opened first; maps of equal last_opened in stored order.
    QCoro::Task<std::vector<DbMap>> all();
    QCoro::Task<std::optional<DbMap>> byId(const QString& mapId);
    // In display order.
    QCoro::Task<std::vector<DbSheet>> sheetsOf(const QString& mapId);
    QCoro::Task<std::vector<DbEdge>> edgesOfSheet(const QString& sheetId);
    QCoro::Task<std::vector<DbBoundary>> boundariesOfSheet(const QString& sheetId);
    QCoro::Task<std::vector<DbNamedStyle>> namedStylesOf(const QString& mapId);

    // The whole map, its nodes too, in one transaction; rows no longer in the map are not deleted.
    QCoro::Task<void> save(const MindMap& map);
    // Insert-or-update by id: a stored row keeps every column the record does not give.
    QCoro::Task<void> upsert(const MapsCompanion& record);
    // One transaction; an empty list writes nothing.
    QCoro::Task<void> upsertEdges(const std::vector<EdgesCompanion>& records);
    // Title and modified time; the number of rows changed.
    QCoro::Task<int> rename(const QString& mapId, const QString& title);
    // The map and every row that belongs to it, in one transaction; the number of maps removed.
    QCoro::Task<int> remove(const QString& mapId);

private:
    StoreConnection& database_;
};

}  // namespace idealoom
