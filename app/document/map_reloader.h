#pragma once

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/models/mind_map.h"

namespace idealoom {

class AppDatabase;

// Reads one stored map for the holder that shows it, again after every edit. The first read is
// loadMindMap's. A later one reads only the node rows this program changed since (the database
// logs them by rowid) and puts them into the nodes it read before, so an edit of a
// 100,000-node map costs a few rows instead of the whole map. Whatever it cannot tell for sure
// makes it read the whole map again: a removed row, a new row that would not come last in row
// order, a row that left the map, a commit by another connection, a log cut short, another
// database. Either way the result is what loadMindMap gives.
class MindMapReloader {
public:
    QCoro::Task<MindMap> load(std::shared_ptr<AppDatabase> db, QString mapId);

    // How the last load went (for tests and benchmarks).
    enum class LastLoad { whole, changedRows };
    LastLoad lastLoad() const { return lastLoad_; }

private:
    struct Kept {
        std::weak_ptr<AppDatabase> db;
        QString mapId;
        quint64 mark = 0;        // the database's row log when the nodes were read
        qint64 dataVersion = 0;  // commits by other connections change it
        qint64 rowidBound = 0;   // no node of the map has a larger rowid
        // The nodes as read, until `nodes` and their index are made from them.
        ModelList<MindMapNode> read;
        bool made = false;
        std::vector<MindMapNode> nodes;
        QHash<QString, qsizetype> indexById;
    };

    QCoro::Task<std::optional<MindMap>> patched(AppDatabase& db);
    // The kept nodes and their index, made here if the worker has not brought them yet.
    void makeKept();
    static QCoro::Task<void> makeKeptOnWorker(MindMapReloader* self, std::weak_ptr<char> alive,
                                              quint64 generation);

    std::optional<Kept> kept_;
    LastLoad lastLoad_ = LastLoad::whole;
    // The slices of the index that follow a load stop when the reloader goes or loads again.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    quint64 generation_ = 0;
    // A large patch, while a worker makes it in the kept nodes.
    QFuture<void> landing_;
};

}  // namespace idealoom
