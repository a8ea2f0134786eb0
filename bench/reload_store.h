/*
 * Puts one generated map into an encrypted database on disk and lets a caller change it one node
 * at a time. Saving and renaming block until the database work is done. The master key is set
 * through static calls, not held per store, and the destructor clears it.
 */
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QTemporaryDir>
#include <array>
#include <memory>
#include <vector>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/map_store.h"
#include "generated_sheet.h"

namespace idealoom::bench_sheet {

// A generated map of `count` nodes in an encrypted database in a temporary folder.
class ReloadStore {
public:
    explicit ReloadStore(int count, bool positioned = false) {
        // The key is in place before the database is made and the map written.
        unlock();
        db = std::make_shared<AppDatabase>(
            AppDatabase::Options{.dataDirectory = [path = folder.path()] { return path; }});
        const LocalDateTime created = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
        std::vector<MindMapNode> nodes;
        nodes.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) nodes.emplace_back(bench_sheet::nodeFields(i, created));
        QCoro::waitFor(db->maps().save(MindMap({
            .id = "map-1",
            .title = "Benchmark",
            .createdAt = created,
            .modifiedAt = created,
            .sheets = {Sheet({.id = "sheet-1", .mapId = "map-1", .title = "Sheet", .rootNodeId = "n0"})},
            .nodes = positioned ? bench_sheet::withPlacedPositions(ModelList<MindMapNode>(std::move(nodes)))
                                : ModelList<MindMapNode>(std::move(nodes)),
        })));
    }
    // The database is let go before the key is cleared; the folder, being a member, goes after
    // this body.
    ~ReloadStore() {
        db.reset();
        ActiveMasterKey::clear();
    }

    // The key the database was made with, as the unlocked session holds it.
    static void unlock() {
        std::array<unsigned char, MasterKey::kLength> bytes{};
        bytes.fill(7);
        ActiveMasterKey::set(MasterKey::fromBytes(bytes));
    }

    // Rounds 0 to 96 pick node numbers 1 to 97, and round 97 is back at 1 with a new text. The
    // update changes nothing when no row has that id, as can happen in a map of fewer than 98
    // nodes.
    void rename(int round) {
        QCoro::waitFor(db->customStatement(
            QStringLiteral("UPDATE nodes SET node_text = ? WHERE id = ?"),
            {QStringLiteral("Renamed %1").arg(round), bench_sheet::nodeId(round % 97 + 1)}));
    }

    QTemporaryDir folder;
    std::shared_ptr<AppDatabase> db;
};

}  // namespace idealoom::bench_sheet
