#pragma once

#include <QPointF>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/models/mind_map.h"
#include "core/storage/map_rows_writer.h"
#include "core/storage/model_companions.h"
#include "core/storage/node_records.h"

class QThread;

namespace idealoom {

class MindMapNode;

// The nodes rows of an import, the rows nodeToCompanion gives, with the position the placement
// found put in directly (none: the node's own) and a style text that leaves out the keys whose
// values the reader gives when they are absent. The JSON texts of values that many
// nodes share (a look, an icon set, the empty lists) are made once per value instead of once per
// node; values are told apart by identity, which is sound since model values never change and the nodes of
// one map outlive the object: make one per map and drop it with the map.
class ImportedNodeRows : private NodeJsonTexts {
public:
    NodesCompanion row(const MindMapNode& node, const std::optional<QPointF>& placed = std::nullopt);

private:
    QString style(const MindMapNode& node) override;
    QString textList(const ModelList<QString>& list) override;
    QString attributes(const MindMapNode& node) override;

    struct Known {
        const void* value;
        QString json;
    };
    template <typename Make>
    const QString& jsonOf(std::vector<Known>& known, const void* value, Make make);

    std::vector<Known> styles_;
    std::vector<Known> lists_;
    std::vector<Known> attributes_;
};

// Batches of rows built on a thread of their own for the thread that made the pipe, which writes
// them. At most `kept` batches exist at once, so the memory stays bounded; a written batch goes
// back to the builder to be filled again, so the records are made and freed on the builder's
// thread and the batches' memory is reused.
class RowBatchPipe {
public:
    struct Batch {
        MapRowsBatch rows;
        qint64 nodes = 0;  // the node rows among them, for the progress
    };
    using Build = std::function<void(RowBatchPipe&)>;

    // Starts build(*this) on its thread. A set stop ends the building with CancelledError.
    RowBatchPipe(Build build, const std::atomic<bool>& stop, std::size_t kept = 4);
    // Ends the building where it stands when not every batch was taken, and waits for the builder.
    ~RowBatchPipe();
    RowBatchPipe(const RowBatchPipe&) = delete;
    RowBatchPipe& operator=(const RowBatchPipe&) = delete;

    // For the builder: an empty batch to fill (waits while `kept` are in use), then handed over.
    Batch takeEmpty();
    void handOver(Batch batch);

    // For the writer: the next batch in the order handed over; none once the builder is done. The
    // builder's failure is raised here.
    std::optional<Batch> next();
    void giveBack(Batch batch);

private:
    struct Abandoned {};

    const std::atomic<bool>& stop_;
    const std::size_t kept_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> full_;
    std::vector<Batch> empty_;
    std::size_t made_ = 0;
    bool built_ = false;
    bool abandoned_ = false;
    std::exception_ptr failure_;
    std::unique_ptr<QThread> builder_;
};

// A map read and the positions the placement gives its nodes, by index in map.nodes() (none: the
// node keeps what it has). The nodes themselves are not copied: the positions go straight into
// the rows.
struct PlacedMap {
    MindMap map;
    std::vector<std::optional<QPointF>> positions;
};

// For the builder's thread: every row of every map in batches of a thousand, the maps rows last.
void buildImportRows(RowBatchPipe& pipe, const std::vector<PlacedMap>& maps);

// Writes every batch `build` makes into the writer's open transaction, in order, and tells
// wroteNodes the node rows of each batch once written. A stop (CancelledError), the builder's
// failure and the writer's own end the writing with that error; either way the builder has ended
// when this returns.
void writeBuiltRows(MapRowsWriter& writer, RowBatchPipe::Build build, const std::atomic<bool>& stop,
                    const std::function<void(qint64)>& wroteNodes);

}  // namespace idealoom
