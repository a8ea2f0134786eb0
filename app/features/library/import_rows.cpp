/*
 * Converts parsed maps to database records on a builder thread while the calling thread writes
 * them. writeBuiltRows owns the pipe between the two: the builder takes an empty batch, fills it
 * and hands it over, and the writer inserts it and gives it back for reuse. The number of batches
 * is limited, so a slow writer holds the builder back and memory stays bounded. One mutex and one
 * condition variable guard the queues and the end, failure and abandon flags. Cancelling is
 * noticed on both sides, between batches.
 */
#include "features/library/import_rows.h"

#include <QThread>
#include <algorithm>
#include <span>

#include "core/models/json_fields.h"
#include "core/models/mind_map_node.h"
#include "platform/async/cancel_token.h"

namespace idealoom {

namespace {

// Enough for the handful of values a large import repeats; others are made anew each time.
constexpr std::size_t importRowsKept = 32;

// Rows per batch of the save: the stop is looked at, and the progress told, after each.
constexpr std::size_t rowsPerBatch = 1000;

// On the builder's thread: the records of `count` rows made by `convert`, in batches.
template <typename Record, typename Convert>
void handInBatches(RowBatchPipe& pipe, std::size_t count, Convert convert,
                   std::span<const Record> MapRowsSlice::*field, bool nodes) {
    // One buffer serves all batches. 2500 rows go out as 1000, 1000 and 500; a count of zero hands
    // over nothing.
    std::vector<Record> records;
    records.reserve(std::min(count, rowsPerBatch));
    for (std::size_t next = 0; next < count;) {
        const std::size_t end = std::min(count, next + rowsPerBatch);
        // Taken before any row is converted, so a cancelled or abandoned build stops here without
        // making another thousand records.
        RowBatchPipe::Batch batch = pipe.takeEmpty();
        for (std::size_t i = next; i < end; ++i) records.push_back(convert(i));
        MapRowsSlice slice;
        // The slice is only a view of the buffer, so add has to be finished with the records
        // before they are cleared below.
        slice.*field = std::span<const Record>(records);
        batch.rows.add(slice);
        batch.nodes = nodes ? static_cast<qint64>(end - next) : 0;
        records.clear();
        pipe.handOver(std::move(batch));
        next = end;
    }
}

}  // namespace

// Looks the text up by the address of the value, not by its content, so nodes that share one value
// share one conversion. The values must stay alive and unchanged while the cache is used. When it
// is full the oldest entry goes, even if it was used recently. The returned reference holds until
// the next call on the same list, which may move the entries.
template <typename Make>
const QString& ImportedNodeRows::jsonOf(std::vector<Known>& known, const void* value, Make make) {
    for (const Known& entry : known) {
        if (entry.value == value)
            return entry.json;
    }
    if (known.size() == importRowsKept)
        known.erase(known.begin());
    known.push_back(Known{value, make()});
    return known.back().json;
}

QString ImportedNodeRows::style(const MindMapNode& node) {
    // Without the keys that hold what the reader falls back to when they are absent (as a
    // default-built style holds it): a row of a large import is then short enough to share its
    // page with another, which halves the pages the import encrypts and writes.
    return jsonOf(styles_, &node.style().fields(), [&] {
        static const json_fields::Json defaults = NodeStyle().toJson();
        json_fields::Json json = node.style().toJson();
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            const auto found = json.find(it.key());
            if (found != json.end() && *found == it.value())
                json.erase(found);
        }
        return json_fields::dumpCompact(json);
    });
}

QString ImportedNodeRows::textList(const ModelList<QString>& list) {
    return jsonOf(lists_, &list.items(), [&] { return NodeJsonTexts::textList(list); });
}

QString ImportedNodeRows::attributes(const MindMapNode& node) {
    return jsonOf(attributes_, &node.attributes().items(), [&] { return NodeJsonTexts::attributes(node); });
}

NodesCompanion ImportedNodeRows::row(const MindMapNode& node, const std::optional<QPointF>& placed) {
    NodesCompanion record = nodeToCompanion(node, *this);
    // A computed position replaces the one from the node; without it the record stays as
    // nodeToCompanion made it.
    if (placed) {
        record.positionX = placed->x();
        record.positionY = placed->y();
    }
    return record;
}

// At least one batch is allowed, because with none takeEmpty would wait for ever. The thread works
// on this object, so the destructor has to wait for it.
RowBatchPipe::RowBatchPipe(Build build, const std::atomic<bool>& stop, std::size_t kept)
    : stop_(stop), kept_(std::max<std::size_t>(kept, 1)) {
    builder_.reset(QThread::create([this, build = std::move(build)] {
        std::exception_ptr failure;
        try {
            build(*this);
        } catch (const Abandoned&) {
        } catch (...) {
            failure = std::current_exception();
        }
        {
            // The end and the failure are set under one lock, so next cannot see a finished build
            // without its error.
            const std::lock_guard lock(mutex_);
            built_ = true;
            failure_ = failure;
        }
        changed_.notify_all();
    }));
    builder_->start();
}

// Wakes a builder that waits for an empty batch and then waits for its thread to end. This also
// runs when the writer throws, so whatever the build function refers to must live until then.
RowBatchPipe::~RowBatchPipe() {
    {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
    builder_->wait();
}

RowBatchPipe::Batch RowBatchPipe::takeEmpty() {
    if (stop_.load())
        throw platform::CancelledError(QStringLiteral("The import was cancelled"));
    std::unique_lock lock(mutex_);
    // Waits until a batch has come back or another may still be made.
    changed_.wait(lock, [&] { return abandoned_ || !empty_.empty() || made_ < kept_; });
    if (abandoned_)
        throw Abandoned{};
    if (empty_.empty()) {
        ++made_;
        return Batch{};
    }
    Batch batch = std::move(empty_.back());
    empty_.pop_back();
    // The batch now belongs to this thread alone, so it is cleared without holding up the writer.
    lock.unlock();
    batch.rows.clear();
    batch.nodes = 0;
    return batch;
}

void RowBatchPipe::handOver(Batch batch) {
    {
        const std::lock_guard lock(mutex_);
        full_.push_back(std::move(batch));
    }
    changed_.notify_all();
}

// Returns batches in the order they were handed over, and none once the build has ended and the
// queue is drained. A failure comes first, even if batches are still queued.
std::optional<RowBatchPipe::Batch> RowBatchPipe::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_.empty() || built_; });
    // A failed builder hands nothing more, and what it handed before is written in vain.
    if (failure_)
        std::rethrow_exception(failure_);
    if (full_.empty())
        return std::nullopt;
    Batch batch = std::move(full_.front());
    full_.pop_front();
    return batch;
}

void RowBatchPipe::giveBack(Batch batch) {
    {
        const std::lock_guard lock(mutex_);
        empty_.push_back(std::move(batch));
    }
    changed_.notify_all();
}

// Runs on the builder's thread. Each map gives its small tables first, then nodes, then edges; the
// map records of the whole import follow in one last batch. positions needs an entry for every
// node, as both are read with the same index.
void buildImportRows(RowBatchPipe& pipe, const std::vector<PlacedMap>& maps) {
    std::vector<MapsCompanion> mapRows;
    for (const PlacedMap& placed : maps) {
        const MindMap& map = placed.map;
        {
            std::vector<SheetsCompanion> sheets;
            for (const Sheet& sheet : map.sheets()) sheets.push_back(sheetToCompanion(sheet));
            std::vector<NamedStylesCompanion> styles;
            for (const NamedStyle& style : map.namedStyles()) styles.push_back(namedStyleToCompanion(style));
            std::vector<BoundariesCompanion> boundaries;
            for (const Boundary& boundary : map.boundaries())
                boundaries.push_back(boundaryToCompanion(boundary));
            MapRowsSlice small;
            small.sheets = sheets;
            small.namedStyles = styles;
            small.boundaries = boundaries;
            RowBatchPipe::Batch batch = pipe.takeEmpty();
            batch.rows.add(small);
            pipe.handOver(std::move(batch));
        }
        {
            ImportedNodeRows rows;
            const ModelList<MindMapNode>& nodes = map.nodes();
            handInBatches<NodesCompanion>(
                pipe, nodes.size(), [&](std::size_t i) { return rows.row(nodes[i], placed.positions[i]); },
                &MapRowsSlice::nodes, true);
        }
        const ModelList<MindMapEdge>& edges = map.edges();
        handInBatches<EdgesCompanion>(
            pipe, edges.size(), [&](std::size_t i) { return edgeToCompanion(edges[i]); },
            &MapRowsSlice::edges, false);
        mapRows.push_back(mapToCompanion(map));
    }
    MapRowsSlice last;
    last.maps = mapRows;
    RowBatchPipe::Batch batch = pipe.takeEmpty();
    batch.rows.add(last);
    pipe.handOver(std::move(batch));
}

void writeBuiltRows(MapRowsWriter& writer, RowBatchPipe::Build build, const std::atomic<bool>& stop,
                    const std::function<void(qint64)>& wroteNodes) {
    RowBatchPipe pipe(std::move(build), stop);
    while (std::optional<RowBatchPipe::Batch> batch = pipe.next()) {
        if (stop.load())
            throw platform::CancelledError(QStringLiteral("The import was cancelled"));
        writer.insert(batch->rows);
        // Progress is told after the insert and only for node batches, on the calling thread.
        if (batch->nodes > 0)
            wroteNodes(batch->nodes);
        // Without this the builder would run out of batches and both threads would wait for each
        // other.
        pipe.giveBack(std::move(*batch));
    }
}

}  // namespace idealoom
