#include "document/load_mind_map.h"

#include <malloc.h>
#include <qcoro/qcorofuture.h>
#include <QFuture>
#include <QHash>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/models/text_list_json.h"
#include "core/storage/app_database.h"
#include "core/storage/map_nodes_reader.h"
#include "core/storage/map_store.h"
#include "core/storage/node_store.h"
#include "platform/async/time_limit.h"

namespace idealoom {

namespace {

// A missing map is the caller's problem to show, not an invariant broken.
class MapNotFoundError : public std::runtime_error {
public:
    explicit MapNotFoundError(const QString& mapId)
        : std::runtime_error(QStringLiteral("Map %1 not found").arg(mapId).toStdString()) {}
};

template <typename T>
ModelList<T> toList(std::vector<T> items) {
    return ModelList<T>(std::move(items));
}

// The JSON columns of a map repeat the same few texts ("[]", the default style) on most rows;
// each distinct text is parsed once per load. Model values are immutable, so rows with equal
// texts may share one. A text that fails to parse is not kept and fails the load as before.
template <typename T>
class ParsedTexts {
public:
    template <typename Parse>
    T get(const QString& text, Parse parse) {
        // The row reader hands a text equal to the row before as that row's very string: known
        // without hashing it again. The last text is held, so its buffer cannot be reused meanwhile.
        if (last_ && text.constData() == lastText_.constData() && text.size() == lastText_.size())
            return *last_;
        if (const auto known = parsed_.constFind(text); known != parsed_.cend()) {
            remember(text, *known);
            return *known;
        }
        T value = parse(text);
        parsed_.insert(text, value);
        remember(text, value);
        return value;
    }

private:
    void remember(const QString& text, const T& value) {
        lastText_ = text;
        last_ = value;
    }

    QHash<QString, T> parsed_;
    QString lastText_;
    std::optional<T> last_;
};

struct RowParsers {
    ParsedTexts<NodeStyle> styles;
    ParsedTexts<EdgeStyle> edgeStyles;
    ParsedTexts<CloudStyle> clouds;
    ParsedTexts<ModelList<QString>> textLists;
    ParsedTexts<ModelList<NodeAttribute>> attributes;

    ModelList<QString> textList(const std::optional<QString>& json) {
        return json ? textLists.get(*json, &textListFromJsonText) : ModelList<QString>();
    }
};

Sheet sheetFrom(const DbSheet& row) {
    return Sheet({row.id, row.mapId, row.title, row.rootNodeId, row.displayOrder});
}

// The row's texts are moved into the node, not shared with a row that is dropped right after.
MindMapNode::Fields fieldsFrom(DbNode&& row, RowParsers& parse) {
    const PositionSide side = enumFromName(row.positionSide, enum_fallback::positionSide);
    const NodeType type = enumFromName(row.nodeType, enum_fallback::nodeType);
    return MindMapNode::Fields{
        .id = std::move(row.id),
        .mapId = std::move(row.mapId),
        .sheetId = std::move(row.sheetId),
        .parentId = std::move(row.parentId),
        .text = std::move(row.nodeText),
        .noteHtml = std::move(row.noteHtml),
        .detailHtml = std::move(row.detailHtml),
        .imageRef = std::move(row.imageRef),
        .link = std::move(row.link),
        .positionX = row.positionX,
        .positionY = row.positionY,
        .collapsed = row.collapsed,
        .positionSide = side,
        .nodeType = type,
        .createdAt = row.createdAt,
        .modifiedAt = row.modifiedAt,
        .style = row.styleJson ? parse.styles.get(*row.styleJson, &NodeStyle::fromJsonText) : NodeStyle(),
        .edgeStyle = row.edgeStyleJson
                         ? std::optional(parse.edgeStyles.get(*row.edgeStyleJson, &EdgeStyle::fromJsonText))
                         : std::nullopt,
        .icons = parse.textList(row.iconsJson),
        .tags = parse.textList(row.tagsJson),
        .attributes = row.attributesJson
                          ? parse.attributes.get(*row.attributesJson, &NodeAttribute::listFromJsonText)
                          : ModelList<NodeAttribute>(),
        .cloud = row.cloudJson ? std::optional(parse.clouds.get(*row.cloudJson, &CloudStyle::fromJsonText))
                               : std::nullopt,
        .localisedStyleRef = std::move(row.localisedStyleRef),
        .summaryOf = parse.textList(row.summaryOfJson),
    };
}

MindMapNode nodeFrom(DbNode&& row, RowParsers& parse) {
    return MindMapNode(fieldsFrom(std::move(row), parse));
}

MindMapNode nodeFrom(const DbNode& row) {
    RowParsers parse;
    return nodeFrom(DbNode(row), parse);
}

MindMapEdge edgeFrom(const DbEdge& row) {
    return MindMapEdge({
        .id = row.id,
        .mapId = row.mapId,
        .sheetId = row.sheetId,
        .sourceId = row.sourceId,
        .targetId = row.targetId,
        .label = row.label,
        .style = row.styleJson ? ArrowLinkStyle::fromJsonText(*row.styleJson) : ArrowLinkStyle(),
    });
}

NamedStyle namedStyleFrom(const DbNamedStyle& row) {
    return NamedStyle({row.id, row.mapId, row.name, NodeStyle::fromJsonText(row.styleJson)});
}

Boundary boundaryFrom(const DbBoundary& row) {
    return Boundary({row.id, row.mapId, row.sheetId, textListFromJsonText(row.nodeIdsJson), row.title});
}

template <typename Row, typename Convert>
auto convertAll(const std::vector<Row>& rows, Convert convert) {
    std::vector<decltype(convert(rows.front()))> items;
    items.reserve(rows.size());
    for (const Row& row : rows)
        items.push_back(convert(row));
    return items;
}

// The per-sheet reads are all started before the first is awaited, as the connection runs them
// in the order they were started.
template <typename Row>
QCoro::Task<std::vector<Row>> readPerSheet(const std::vector<DbSheet>& sheets,
                                           QCoro::Task<std::vector<Row>> (MapStore::*read)(const QString&),
                                           MapStore& maps) {
    std::vector<QCoro::Task<std::vector<Row>>> reads;
    reads.reserve(sheets.size());
    for (const DbSheet& sheet : sheets) reads.push_back((maps.*read)(sheet.id));
    std::vector<Row> all;
    for (auto& pending : reads) {
        std::vector<Row> rows = co_await pending;
        all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    co_return all;
}

// Made while stepping, each node's fields lie among that row's strings. Every whole-sheet walk
// after the load (layout, the canvas's indexes, painting) reads them in order, and reads them
// faster side by side: at 100,000 nodes the copy costs about 15 ms and saves 30-60 ms on the
// opening and on every edit. Done slice by slice, with the event loop running between.
void compact(std::vector<MindMapNode>& nodes, std::size_t from) {
    for (std::size_t i = from; i < nodes.size(); ++i) nodes[i] = MindMapNode(nodes[i].fields());
}

// A slice of node rows takes some 10 ms to read and convert.
constexpr int nodesPerSlice = 4096;

// The node rows of a map, read in slices with the event loop running between them: a map of
// 300,000 nodes takes a second to read, which in one piece would hold the window as long. A write
// to the nodes meanwhile (the position migration's) reads the map again, so that the nodes are
// all of one moment; after two such rounds the last read is taken in one piece.
QCoro::Task<std::vector<MindMapNode>> readNodesInSlices(AppDatabase& db, const QString& mapId) {
    for (int round = 0;; ++round) {
        RowParsers parse;
        // Each row becomes its node as it is read: the rows are never all held beside the nodes.
        const auto toNode = [&parse](DbNode&& row) { return nodeFrom(std::move(row), parse); };
        std::vector<MindMapNode> nodes;
        if (round == 2) {
            nodes = co_await db.nodes().convertedOfMapWithoutEmbeddings(mapId, toNode);
            compact(nodes, 0);
            co_return nodes;
        }
        const quint64 mark = db.nodes().rowMark();
        qint64 after = std::numeric_limits<qint64>::min();
        for (;;) {
            const std::optional<qint64> end = co_await db.nodes().mapSliceEnd(mapId, after, nodesPerSlice);
            const std::size_t sliceStart = nodes.size();
            co_await db.nodes().convertMapSlice(mapId, after, end, toNode, nodes);
            compact(nodes, sliceStart);
            if (!end)
                break;
            after = *end;
            co_await platform::delay(std::chrono::milliseconds(0));
        }
        if (db.nodes().rowMark() == mark)
            co_return nodes;
    }
}

// Outside the state scope: counted on the interface thread for tests, never reset.
std::atomic<int> nodeReadsOnWorkers{0};

// Workers that read one map's rows at once, and the rowids of a stretch that one of them takes
// at a time: the stretches go to whichever worker is free, so that a worker the scheduler
// holds back leaves the others more to read. Small stretches keep the workers' ends close:
// with 8,192 rowids a stretch the last worker at 100,000 nodes ended up to 120 ms after the
// first, with 2,048 some 20-70 ms.
constexpr int maxReadThreads = 4;
constexpr qint64 rowsPerStretch = 2048;
constexpr qint64 maxStretches = 16384;

// Threads of their own, not the global pool's: Qt's raster engine fills large areas on that
// pool and the painting thread waits for the fill, so readers on all of its threads held the
// frame after an AI batch (10,000 nodes) for some 200 ms, until the read ended.
QThreadPool& nodeReadPool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(maxReadThreads);
        return made;
    }();
    return *pool;
}

// Waits until the writes queued on the node store are committed. Their failure is reported by
// the store and taken back by their writer; the rows read afterwards are what the file holds.
QCoro::Task<void> queuedWritesCommitted(AppDatabase& db) {
    try {
        co_await db.queuedWritten();
    } catch (const std::exception&) {
    }
}

// The rows of a large map read on workers, each over a connection of its own, with the event
// loop free meanwhile: read on this thread in slices, 100,000 nodes held the window in some 25
// turns of 20-40 ms and took twice as long with the turns between. A write through the
// database object meanwhile (the log's mark moved) has the map read again, so that the nodes
// are all of one moment. None when the rows must be read through this thread's connection (see
// AppDatabase::mapNodesReader) or were read again twice already.
QCoro::Task<std::optional<std::vector<MindMapNode>>> readNodesOnWorkers(AppDatabase& db,
                                                                        const QString& mapId) {
    struct Read {
        explicit Read(std::size_t stretches) : nodes(stretches) {}
        std::vector<std::vector<MindMapNode>> nodes;  // by stretch
        std::atomic<std::size_t> next{0};
    };
    for (int round = 0; round < 2; ++round) {
        // Writes queued while the workers read (a long batch's redo) come first: a reader is only
        // given once they are committed.
        if (round > 0)
            co_await queuedWritesCommitted(db);
        std::shared_ptr<const MapNodesReader> reader = db.mapNodesReader(mapId);
        if (!reader)
            co_return std::nullopt;
        const qint64 first = reader->firstRowid();
        const qint64 last = reader->lastRowid();
        // Rowids far apart (given by hand, or drawn at random once the largest was taken) would
        // make stretches without end: such a map is read in slices.
        if (first == std::numeric_limits<qint64>::min() ||
            double(last) - double(first) > double(maxStretches) * double(rowsPerStretch))
            co_return std::nullopt;
        const qint64 span = std::max<qint64>(1, last - first + 1);
        const auto stretches = std::size_t((span + rowsPerStretch - 1) / rowsPerStretch);
        const auto read = std::make_shared<Read>(stretches);
        const int threads = int(
            std::clamp<qint64>(std::min(QThread::idealThreadCount(), maxReadThreads), 1, qint64(stretches)));
        std::vector<QFuture<std::exception_ptr>> reading;
        for (int t = 0; t < threads; ++t) {
            reading.push_back(
                QtConcurrent::run(&nodeReadPool(), [reader, read, first, stretches]() -> std::exception_ptr {
                    try {
                        RowParsers parse;
                        // The stretch's nodes are made once its rows are read, as compact() would
                        // place them, without making each node twice.
                        std::vector<MindMapNode::Fields> stepped;
                        std::vector<MindMapNode>* into = nullptr;
                        const auto next = [&]() -> std::optional<MapNodesReader::Stretch> {
                            if (into) {
                                into->reserve(stepped.size());
                                for (MindMapNode::Fields& fields : stepped)
                                    into->emplace_back(std::move(fields));
                                stepped.clear();
                            }
                            const std::size_t i = read->next++;
                            if (i >= stretches)
                                return std::nullopt;
                            into = &read->nodes[i];
                            const qint64 after = first - 1 + qint64(i) * rowsPerStretch;
                            // The last stretch to the end: rows added since count as well.
                            return MapNodesReader::Stretch{
                                after, i + 1 == stretches ? std::nullopt
                                                          : std::optional<qint64>(after + rowsPerStretch)};
                        };
                        reader->read(next, [&](DbNode&& row) {
                            stepped.push_back(fieldsFrom(std::move(row), parse));
                        });
                        return nullptr;
                    } catch (...) {
                        return std::current_exception();
                    }
                }));
        }
        std::exception_ptr failure;
        for (QFuture<std::exception_ptr>& pending : reading) {
            std::exception_ptr failed = co_await pending;
            if (failed && !failure)
                failure = failed;
        }
        if (failure)
            std::rethrow_exception(failure);
        if (db.nodes().rowMark() != reader->mark())
            continue;
        std::size_t count = 0;
        for (const auto& part : read->nodes) count += part.size();
        std::vector<MindMapNode> nodes;
        nodes.reserve(count);
        for (auto& part : read->nodes)
            nodes.insert(nodes.end(), std::make_move_iterator(part.begin()),
                         std::make_move_iterator(part.end()));
        ++nodeReadsOnWorkers;
        // What the workers' rows took stays with their heaps (glibc gives each thread one) when
        // nothing gives it back: at 300,000 nodes some 200 MB more at the peak of the opening.
        QThreadPool::globalInstance()->start([] { malloc_trim(0); });
        co_return nodes;
    }
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<MindMap> loadMindMap(AppDatabase& db, QString mapId) {
    std::optional<std::vector<MindMapNode>> nodes;
    // A map of one slice is read here in one statement, from pages this connection may hold.
    if (co_await db.nodes().mapSliceEnd(mapId, std::numeric_limits<qint64>::min(), nodesPerSlice))
        nodes = co_await readNodesOnWorkers(db, mapId);
    if (!nodes) {
        // Queued writes would all run at the first statement of the slices, in one turn.
        co_await queuedWritesCommitted(db);
        nodes = co_await readNodesInSlices(db, mapId);
    }
    co_return co_await loadMindMapAround(db, std::move(mapId), toList(std::move(*nodes)));
}

QCoro::Task<MindMap> loadMindMapAround(AppDatabase& db, QString mapId, ModelList<MindMapNode> nodes) {
    const std::optional<DbMap> map = co_await db.maps().byId(mapId);
    if (!map)
        throw MapNotFoundError(mapId);
    const std::vector<DbSheet> sheets = co_await db.maps().sheetsOf(mapId);
    const std::vector<DbEdge> edges = co_await readPerSheet(sheets, &MapStore::edgesOfSheet, db.maps());
    const std::vector<DbNamedStyle> namedStyles = co_await db.maps().namedStylesOf(mapId);
    const std::vector<DbBoundary> boundaries =
        co_await readPerSheet(sheets, &MapStore::boundariesOfSheet, db.maps());
    co_return MindMap({
        .id = map->id,
        .title = map->title,
        .sourceFormat = enumFromName(map->sourceFormat, enum_fallback::sourceFormat),
        .createdAt = map->createdAt,
        .modifiedAt = map->modifiedAt,
        .lastOpened = map->lastOpened,
        .sheets = toList(convertAll(sheets, sheetFrom)),
        .nodes = std::move(nodes),
        .edges = toList(convertAll(edges, edgeFrom)),
        .namedStyles = toList(convertAll(namedStyles, namedStyleFrom)),
        .boundaries = toList(convertAll(boundaries, boundaryFrom)),
    });
}

MindMapNode mindMapNodeFromRow(const DbNode& row) {
    return nodeFrom(row);
}

Sheet sheetFromRow(const DbSheet& row) {
    return sheetFrom(row);
}

namespace load_mind_map_testing {
int workerReads() {
    return nodeReadsOnWorkers.load();
}
}  // namespace load_mind_map_testing

MindMap emptyMindMap(const QString& mapId) {
    const LocalDateTime epoch = LocalDateTime::fromSecsSinceEpoch(0);
    return MindMap({.id = mapId, .createdAt = epoch, .modifiedAt = epoch});
}

}  // namespace idealoom
