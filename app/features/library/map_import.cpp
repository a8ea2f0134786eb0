#include "features/library/map_import.h"

#include <malloc.h>
#include <qcoro/qcorofuture.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMetaObject>
#include <QPointF>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/map_rows_writer.h"
#include "core/storage/model_companions.h"
#include "document/layout/node_box_layout.h"
#include "document/layout/sheet_tree.h"
#include "document/layout/tree_layout.h"
#include "document/layout/worker_font.h"
#include "document/layout_migration.h"
#include "features/library/import_picker.h"
#include "features/library/import_rows.h"
#include "parsers/shared/nodes_as_read.h"
#include "parsers/shared/reading_stop.h"
#include "platform/async/running_work.h"
#include "platform/state/provider.h"

namespace idealoom {

namespace {

using Stage = ImportActivity::Stage;

// What the worker that writes and the interface thread share: the reports of saved nodes the
// worker posted, and how many of them the interface is done with.
struct SaveHandshake {
    std::mutex mutex;
    std::condition_variable changed;
    quint64 posted = 0;
    quint64 seen = 0;
    // Interface thread only: reports being shown now (nested ones included), and the last shown.
    int showing = 0;
    quint64 shown = 0;
};

struct Running {
    quint64 id = 0;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<SaveHandshake> handshake;
    platform::CancelToken token;
};
struct ImportRun {
    std::optional<Running> current;
    quint64 lastImport = 0;
};
const platform::Provider<ImportRun> importRun;

std::optional<Running>& running() {
    return importRun().current;
}

struct Read {
    std::vector<PlacedMap> maps;
    std::optional<ImportReport> report;
    std::exception_ptr failure;
    // The parser cannot read at once: the bytes come back for its own reading.
    std::optional<QByteArray> unread;
    double readMs = 0;
    double placeMs = 0;
};

double importMsSince(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

bool lacksPosition(const MindMapNode& node) {
    return !node.positionX() || !node.positionY();
}

// Measures the nodes on a few threads while the reading builds them, so that the placement after
// the reading finds most boxes measured. Fed from the reading's thread (NodesAsRead).
class MeasuresWhileReading {
public:
    MeasuresWhileReading(const QFont& font, const std::atomic<bool>& stop) : stop_(stop) {
        const int threads = std::clamp(QThread::idealThreadCount() - 1, 1, 3);
        results_.resize(static_cast<std::size_t>(threads));
        for (int t = 0; t < threads; ++t) {
            QThread* worker =
                QThread::create([this, t, fontText = font.toString(), mask = font.resolveMask()] {
                    QFont own;
                    own.fromString(fontText);
                    own.setResolveMask(mask);
                    // Made, and let go, on this thread: a deque allocates as it is made (see
                    // queue_), and let go by the reading thread its blocks left the window 20-25
                    // MB more resident after about one import in five.
                    std::optional<std::deque<Measured>>& results = results_[static_cast<std::size_t>(t)];
                    measureUntilDone(own, results.emplace());
                    std::unique_lock lock(mutex_);
                    ++measured_;
                    wake_.notify_all();
                    wake_.wait(lock, [&] { return released_; });
                    lock.unlock();
                    results.reset();
                });
            worker->start();
            // A thread the system would not make measures nothing: the others, or the
            // placement, measure its share, and nobody waits for it.
            if (worker->isRunning())
                workers_.emplace_back(worker);
            else
                delete worker;
        }
    }
    ~MeasuresWhileReading() { release(); }
    MeasuresWhileReading(const MeasuresWhileReading&) = delete;
    MeasuresWhileReading& operator=(const MeasuresWhileReading&) = delete;

    void add(std::size_t index, const MindMapNode& node) {
        batch_.push_back(Told{index, node});
        if (batch_.size() >= batchSize)
            hand();
    }

    // The reading is over: the workers measure what is left, then wait to let their results go.
    void finish() {
        hand();
        std::unique_lock lock(mutex_);
        done_ = true;
        wake_.notify_all();
        wake_.wait(lock, [&] { return measured_ == workers_.size(); });
    }

    // The boxes of `nodes` by index, as NodeMetrics::measureSheet gives them for a sheet whose
    // root is its first node with an id of its own; nodes measured while reading are taken where
    // the list still holds the very node told, the others measured now.
    std::vector<QSizeF> sizesFor(const ModelList<MindMapNode>& nodes, const NodeMetrics& metrics) {
        finish();
        std::vector<QSizeF> sizes(nodes.size());
        std::vector<char> known(nodes.size(), 0);
        for (const std::optional<std::deque<Measured>>& results : results_) {
            if (!results)
                continue;
            for (const Measured& measured : *results) {
                if (measured.index < nodes.size() && nodes[measured.index].isSameObject(measured.node)) {
                    sizes[measured.index] = measured.size;
                    known[measured.index] = 1;
                }
            }
        }
        release();
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (!known[i])
                sizes[i] = metrics.measure(nodes[i], i == 0);
        }
        return sizes;
    }

private:
    static constexpr std::size_t batchSize = 256;

    // The workers let their results go and end.
    void release() {
        finish();
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
        for (const std::unique_ptr<QThread>& worker : workers_) worker->wait();
        workers_.clear();
        measured_ = 0;
        results_.clear();
    }

    struct Told {
        std::size_t index;
        MindMapNode node;
    };
    struct Measured {
        std::size_t index;
        MindMapNode node;
        QSizeF size;
    };

    void hand() {
        if (batch_.empty())
            return;
        {
            const std::lock_guard lock(mutex_);
            if (taken_ == queue_.size()) {
                queue_.clear();
                taken_ = 0;
            }
            queue_.push_back(std::move(batch_));
        }
        batch_ = {};
        batch_.reserve(batchSize);
        wake_.notify_one();
    }

    // What NodeMetrics::measure gives without painted sizes or badges, less its cache: the texts of
    // an import are mostly unique, and a key made, hashed and kept for each cost more than it saved.
    void measureUntilDone(const QFont& font, std::deque<Measured>& results) {
        for (;;) {
            std::vector<Told> work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return taken_ < queue_.size() || done_; });
                if (taken_ == queue_.size())
                    return;
                work = std::move(queue_[taken_++]);
            }
            if (stop_.load())
                continue;
            for (Told& told : work) {
                const QSizeF size = NodeBoxLayout::compute(told.node, told.index == 0, font, false).size;
                results.push_back(Measured{told.index, std::move(told.node), size});
            }
        }
    }

    const std::atomic<bool>& stop_;
    std::vector<Told> batch_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Batches handed over, those before taken_ taken. The measuring threads free no small block
    // of the reading's heap: glibc keeps such a block for the freeing thread's next allocations,
    // and a reallocation of it stays in that heap, so one such block sent a measuring thread
    // through the reading's heap and its lock for good (the reading took 0.6-1.2 s longer).
    std::vector<std::vector<Told>> queue_;
    std::size_t taken_ = 0;
    bool done_ = false;
    // Workers done measuring, and whether they may let their results go.
    std::size_t measured_ = 0;
    bool released_ = false;
    // A deque grows without moving what it holds: no second copy of the results at the peak.
    std::vector<std::optional<std::deque<Measured>>> results_;
    std::vector<std::unique_ptr<QThread>> workers_;
};

// Where the layout puts every node that lacks a position, as the library has always placed an
// import: per sheet, relative to the sheet's root, nodes below a floating node left out.
std::vector<std::optional<QPointF>> placementOf(const MindMap& map, const NodeMetrics& metrics,
                                                const std::atomic<bool>& stop, MeasuresWhileReading* early) {
    const ModelList<MindMapNode>& all = map.nodes();
    std::vector<std::optional<QPointF>> positions(all.size());
    for (const Sheet& sheet : map.sheets()) {
        // The list index of each of the sheet's nodes in the map's list; one sheet holding every
        // node takes the map's list as it is.
        std::vector<std::size_t> inMap;
        ModelList<MindMapNode> sheetNodes;
        if (map.sheets().size() == 1 && std::all_of(all.begin(), all.end(), [&](const MindMapNode& n) {
                return n.sheetId() == sheet.id();
            })) {
            sheetNodes = all;
            inMap.resize(all.size());
            for (std::size_t i = 0; i < all.size(); ++i) inMap[i] = i;
        } else {
            std::vector<MindMapNode> picked;
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (all[i].sheetId() == sheet.id()) {
                    picked.push_back(all[i]);
                    inMap.push_back(i);
                }
            }
            sheetNodes = ModelList<MindMapNode>(std::move(picked));
        }
        if (sheetNodes.empty())
            continue;
        const QString& rootId = sheet.rootNodeId();
        bool anyToPlace = false;
        for (const MindMapNode& node : sheetNodes) {
            if (node.id() != rootId && lacksPosition(node)) {
                anyToPlace = true;
                break;
            }
        }
        if (!anyToPlace)
            continue;
        // What was measured while reading fits a sheet of the whole list whose root comes first.
        // Taken before the tree is built: the measuring threads' results are let go and the
        // memory their heaps keep is given back before the tree adds its own at the peak.
        std::optional<std::vector<QSizeF>> earlySizes;
        if (early && sheetNodes.front().id() == rootId && sheetNodes.isSameList(all) &&
            metrics.measuredSizes().isEmpty() && metrics.aiBadgedNodeIds().isEmpty()) {
            earlySizes = early->sizesFor(sheetNodes, metrics);
            malloc_trim(0);
        }
        const layout::SheetTree tree(sheetNodes, rootId);
        const bool measuredEarly = earlySizes && tree.root() == 0;
        const LayoutResult layout =
            TreeLayout::compute(tree,
                                measuredEarly ? std::move(*earlySizes)
                                              : metrics.measureSheet(tree,
                                                                     [&stop] {
                                                                         const ReadingStop stopping(stop);
                                                                         ReadingStop::throwIfRequested();
                                                                     }),
                                {});
        ReadingStop::throwIfRequested();
        const QPointF* root = layout.positions.find(rootId);
        if (!root)
            continue;
        for (int i = 0; i < tree.size(); ++i) {
            const MindMapNode& node = tree.node(i);
            if (node.id() == rootId || !lacksPosition(node) || tree.hasFloatingAncestor(i))
                continue;
            // The import's ids are its own and unique, so a node's centre is the one at its index.
            if (const QPointF* centre = layout.positions.atIndex(static_cast<std::size_t>(i)))
                positions[inMap[static_cast<std::size_t>(i)]] = *centre - *root;
        }
    }
    return positions;
}

// On the worker: the reading (when the parser can read at once) and the placement of every map.
// The file's bytes are let go as soon as the reading is done.
// Awaiting a QFuture hands over a copy of its result, and the future keeps its own: the maps and
// their positions would be copied on the interface thread (7 MB of fresh memory for 300,000
// nodes, a stall of 20-30 ms) and held twice. The result is taken out of the future instead.
QCoro::Task<Read> takenResult(QFuture<Read> future) {
    co_await QFuture<void>(future);
    co_return future.takeResult();
}

// Where the import's bytes come from: held already, or the file to read on the worker.
using ImportSource = std::variant<QByteArray, QString>;

// `again`, when given, tells whether the file can be read again (a pipe cannot).
QByteArray readWhole(const QString& path, bool* again = nullptr) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImportPickError(
            QStringLiteral("Could not read %1: %2").arg(path, file.errorString()).toStdString());
    if (again)
        *again = !file.isSequential();
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ImportPickError(
            QStringLiteral("Could not read %1: %2").arg(path, file.errorString()).toStdString());
    return bytes;
}

Read readAndPlace(const MindMapParser* parser, ImportSource source, QString fileName,
                  std::optional<ParsedImport> parsed, QFont font, std::shared_ptr<std::atomic<bool>> stop) {
    const platform::RunningWork named(QStringLiteral("import of %1: reading and placing").arg(fileName));
    Read read;
    QElapsedTimer clock;
    clock.start();
    try {
        const QString* path = std::get_if<QString>(&source);
        bool again = false;
        QByteArray bytes = path ? readWhole(*path, &again) : std::move(std::get<QByteArray>(source));
        // A file that can be read again need not keep its bytes until the end of the reading.
        std::function<QByteArray()> readAgain;
        if (again)
            readAgain = [path = *path] { return readWhole(path); };
        source = QByteArray();
        ReadingStop stopping(*stop);
        const NodeMetrics metrics(font);
        std::optional<MeasuresWhileReading> early;
        if (!parsed) {
            early.emplace(font, *stop);
            const NodesAsRead listening(
                [&early](std::size_t index, const MindMapNode& node) { early->add(index, node); });
            parsed = parser->parseForImportTaking(bytes, fileName, readAgain);
            early->finish();
        }
        if (!parsed) {
            read.unread = std::move(bytes);
            return read;
        }
        bytes = QByteArray();
        read.readMs = importMsSince(clock);
        clock.start();
        for (MindMap& map : parsed->maps) {
            ReadingStop::throwIfRequested();
            // Only a file of one map is measured while it is read.
            MeasuresWhileReading* measured = early && parsed->maps.size() == 1 ? &*early : nullptr;
            std::vector<std::optional<QPointF>> positions = placementOf(map, metrics, *stop, measured);
            read.maps.push_back(PlacedMap{std::move(map), std::move(positions)});
        }
        ReadingStop::throwIfRequested();
        read.placeMs = importMsSince(clock);
        read.report = std::move(parsed->report);
    } catch (...) {
        read.maps.clear();
        read.failure = std::current_exception();
    }
    parsed.reset();
    return read;
}

// How long the commit waits for the interface to take in the last reports. Bounded, because an
// interface thread that reads the database meanwhile waits for this transaction in turn.
constexpr auto reportsWait = std::chrono::seconds(2);

// What the writing worker hands back.
struct Written {
    std::exception_ptr failure;
    // Map id -> how its nodes that the layout leaves unplaced look (NodeStore::UnpositionedNodes).
    QHash<QString, QString> unplaced;
    double rowsMs = 0;
    double commitMs = 0;
};

// On the worker: every row of every map into the writer's one transaction, and the commit; the
// rows are built and checked on a thread beside it, so this one only binds and steps. The maps
// are freed afterwards, on a thread of their own. The commit waits until the interface is done
// with every report it was sent, so that a Cancel pressed on the way still counts; after a
// failure or a stop the transaction is rolled back here.
Written writeAll(std::shared_ptr<MapRowsWriter> writer, std::vector<PlacedMap> maps,
                 std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<SaveHandshake> handshake,
                 std::function<void(qint64)> savedNodes) {
    std::optional<platform::RunningWork> saving(std::in_place, QStringLiteral("import: saving"));
    Written written;
    std::exception_ptr& failure = written.failure;
    QElapsedTimer clock;
    clock.start();
    try {
        writer->begin();
        qint64 saved = 0;
        writeBuiltRows(
            *writer, [&maps](RowBatchPipe& pipe) { buildImportRows(pipe, maps); }, *stop,
            [&](qint64 count) {
                saved += count;
                savedNodes(saved);
            });
        {
            std::unique_lock lock(handshake->mutex);
            handshake->changed.wait_for(lock, reportsWait,
                                        [&] { return handshake->seen >= handshake->posted || stop->load(); });
        }
        for (const PlacedMap& placed : maps) {
            for (const NodeStore::UnpositionedNodes& left : writer->unpositionedNodes(placed.map.id()))
                written.unplaced.insert(left.mapId, left.fingerprint);
        }
        if (stop->load())
            throw platform::CancelledError(QStringLiteral("The import was cancelled"));
        written.rowsMs = importMsSince(clock);
        clock.start();
        writer->commit();
        written.commitMs = importMsSince(clock);
    } catch (...) {
        failure = std::current_exception();
        written.unplaced.clear();
        writer->rollback();
    }
    saving.reset();
    // Freeing a large model and giving the heap back takes seconds: the import is done without
    // waiting for it.
    auto* leftovers = new std::vector<PlacedMap>(std::move(maps));
    QThreadPool::globalInstance()->start([leftovers] {
        const platform::RunningWork freeing(QStringLiteral("freeing an import's maps"),
                                            platform::RunningWork::Kind::freeing);
        // At quit the process gives it all back at once.
        if (platform::workersStopRequested())
            return;
        delete leftovers;
        malloc_trim(0);
    });
    return written;
}

void publish(Stage stage, const QString& fileName, qint64 saved = 0, qint64 total = 0) {
    importActivity().set(
        ImportActivity{.stage = stage, .fileName = fileName, .savedNodes = saved, .totalNodes = total});
}

QCoro::Task<ImportedMaps> importFrom(const MindMapParser& parser, ImportSource source, QString fileName,
                                     MapImport::Options options);

}  // namespace

ImportBusyError::ImportBusyError() : std::runtime_error("Another import is still running") {}

void MapImport::cancel() {
    if (running()) {
        running()->stop->store(true);
        { const std::lock_guard lock(running()->handshake->mutex); }
        running()->handshake->changed.notify_all();
        // A stop while saving rolls back what was written; the count no longer goes up.
        if (importActivity().value().stage == Stage::saving) {
            const QString fileName = importActivity().value().fileName;
            publish(Stage::undoing, fileName);
        }
        running()->token.cancel(QStringLiteral("The import was cancelled"));
    }
}

QCoro::Task<ImportedMaps> MapImport::run(const MindMapParser& parser, QByteArray bytes, QString fileName,
                                         Options options) {
    // A named source: g++ 12 destroys a temporary handed to a coroutine twice.
    ImportSource source = std::move(bytes);
    return importFrom(parser, std::move(source), std::move(fileName), std::move(options));
}

QCoro::Task<ImportedMaps> MapImport::runFile(const MindMapParser& parser, QString path, QString fileName,
                                             Options options) {
    ImportSource source = std::move(path);
    return importFrom(parser, std::move(source), std::move(fileName), std::move(options));
}

namespace {

QCoro::Task<ImportedMaps> importFrom(const MindMapParser& parser, ImportSource source, QString fileName,
                                     MapImport::Options options) {
    if (running())
        throw ImportBusyError();
    const quint64 thisImport = ++importRun().lastImport;
    running() = Running{thisImport, std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<SaveHandshake>(), platform::CancelToken()};
    struct End {
        ~End() {
            setImportStop({});
            running().reset();
            publish(Stage::idle, {});
        }
    } end;
    setImportStop(&MapImport::cancel);
    const std::shared_ptr<std::atomic<bool>> stop = running()->stop;
    const std::shared_ptr<SaveHandshake> handshake = running()->handshake;
    publish(Stage::reading, fileName);

    std::exception_ptr failure;
    try {
        // Each job moves what it is given into the call (QtConcurrent would pass copies, which
        // would keep the bytes and the maps alive until the job ends).
        QFuture<Read> reading =
            QtConcurrent::run([&parser, source = std::move(source), fileName,
                               font = fontOfItsOwn(options.metrics.baseFont()), stop]() mutable {
                return readAndPlace(&parser, std::move(source), fileName, std::nullopt, font, stop);
            });
        Read read = co_await takenResult(std::move(reading));
        if (read.unread) {
            // A reader that has to wait for something reads here; the placement still goes to the worker.
            auto parsing = parser.parseForImport(std::move(*read.unread), fileName);
            std::optional<ParsedImport> early = co_await std::move(parsing);
            QFuture<Read> placing =
                QtConcurrent::run([&parser, early = std::move(early), fileName,
                                   font = fontOfItsOwn(options.metrics.baseFont()), stop]() mutable {
                    return readAndPlace(&parser, QByteArray(), fileName, std::move(early), font, stop);
                });
            read = co_await takenResult(std::move(placing));
        }
        running()->token.throwIfCancelled();
        if (read.failure)
            std::rethrow_exception(read.failure);
        std::vector<PlacedMap> maps = std::move(read.maps);
        ImportedMaps result;
        result.report = std::move(*read.report);
        result.phases.readMs = read.readMs;
        result.phases.placeMs = read.placeMs;
        read = Read();

        qint64 total = 0;
        for (const PlacedMap& placed : maps) {
            result.titles.append(placed.map.title());
            total += static_cast<qint64>(placed.map.nodes().size());
        }
        publish(Stage::saving, fileName, 0, total);
        // Told from the worker; a report that arrives after its import ended is dropped. A report
        // counts as seen once no report is being shown any more, nested ones included.
        std::function<void(qint64)> savedNodes = [thisImport, fileName, total, handshake](qint64 saved) {
            quint64 report = 0;
            {
                const std::lock_guard lock(handshake->mutex);
                report = ++handshake->posted;
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [thisImport, fileName, total, saved, handshake, report]() {
                    ++handshake->showing;
                    handshake->shown = std::max(handshake->shown, report);
                    if (running() && running()->id == thisImport &&
                        importActivity().value().stage == Stage::saving)
                        publish(Stage::saving, fileName, saved, total);
                    if (--handshake->showing > 0)
                        return;
                    {
                        const std::lock_guard lock(handshake->mutex);
                        handshake->seen = handshake->shown;
                    }
                    handshake->changed.notify_all();
                },
                Qt::QueuedConnection);
        };
        std::shared_ptr<MapRowsWriter> writer = options.db->mapRowsWriter();
        QFuture<Written> writing = QtConcurrent::run(
            [writer, maps = std::move(maps), stop, handshake, savedNodes = std::move(savedNodes)]() mutable {
                return writeAll(writer, std::move(maps), stop, handshake, std::move(savedNodes));
            });
        Written written = co_await writing;
        writing = QFuture<Written>();
        if (written.failure)
            std::rethrow_exception(written.failure);
        result.phases.rowsMs = written.rowsMs;
        result.phases.commitMs = written.commitMs;
        // Every node the layout reaches is placed: the position check after the next unlock has
        // nothing to do in these maps, and would otherwise read them whole to find that out.
        const PositionCheckStore checks = PositionCheckStore::settingsFile();
        auto remembering = rememberPlacedMaps(std::move(written.unplaced), checks);
        co_await std::move(remembering);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    std::rethrow_exception(failure);
}

}  // namespace

}  // namespace idealoom
