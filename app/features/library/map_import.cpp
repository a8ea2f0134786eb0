#include "features/library/map_import.h"

#include <malloc.h>
#include <qcoro/qcorofuture.h>
#include <QCoreApplication>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/map_rows_writer.h"
#include "core/storage/model_companions.h"
#include "document/layout/layout_materialiser.h"
#include "document/layout/worker_font.h"
#include "parsers/shared/reading_stop.h"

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
std::optional<Running>& running() {
    static std::optional<Running> current;
    return current;
}

struct Read {
    std::optional<ParsedImport> parsed;
    std::exception_ptr failure;
    // The parser cannot read at once: the bytes come back for its own reading.
    std::optional<QByteArray> unread;
};

// On the worker: the reading (when the parser can read at once) and the placement of every map.
// The file's bytes are let go as soon as the reading is done.
Read readAndPlace(const MindMapParser* parser, QByteArray bytes, QString fileName,
                  std::optional<ParsedImport> parsed, QFont font, std::shared_ptr<std::atomic<bool>> stop) {
    Read read;
    try {
        ReadingStop stopping(*stop);
        if (!parsed)
            parsed = parser->parseForImportNow(bytes, fileName);
        if (!parsed) {
            read.unread = std::move(bytes);
            return read;
        }
        bytes = QByteArray();
        const NodeMetrics metrics(font);
        for (MindMap& map : parsed->maps) {
            ReadingStop::throwIfRequested();
            map = withMaterialisedPositions(map, metrics);
        }
        ReadingStop::throwIfRequested();
        read.parsed = std::move(parsed);
    } catch (...) {
        read.failure = std::current_exception();
    }
    // The reader's tree went with the reading; what it left in this thread's heap goes back too.
    malloc_trim(0);
    return read;
}

// Rows per statement batch of the save: the stop is looked at, and the progress told, after each.
constexpr std::size_t rowsPerBatch = 1000;

template <typename Model, typename Convert, typename Field>
void writeInBatches(MapRowsWriter& writer, const ModelList<Model>& items, Convert convert, Field field,
                    const std::atomic<bool>& stop, const std::function<void(std::size_t)>& wrote) {
    using Record = std::invoke_result_t<Convert, const Model&>;
    std::vector<Record> records;
    records.reserve(std::min(items.size(), rowsPerBatch));
    for (std::size_t next = 0; next < items.size();) {
        if (stop.load())
            throw platform::CancelledError(QStringLiteral("The import was cancelled"));
        const std::size_t end = std::min(items.size(), next + rowsPerBatch);
        records.clear();
        for (std::size_t i = next; i < end; ++i) records.push_back(convert(items[i]));
        MapRowsSlice slice;
        slice.*field = std::span<const Record>(records);
        writer.insert(slice);
        wrote(end - next);
        next = end;
    }
}

// How long the commit waits for the interface to take in the last reports. Bounded, because an
// interface thread that reads the database meanwhile waits for this transaction in turn.
constexpr auto reportsWait = std::chrono::seconds(2);

// On the worker: every row of every map into the writer's one transaction, the maps rows last,
// each map let go as soon as its rows are in, and the commit. The commit waits until the
// interface is done with every report it was sent, so that a Cancel pressed on the way still
// counts; after a failure or a stop the transaction is rolled back here.
std::exception_ptr writeAll(std::shared_ptr<MapRowsWriter> writer, std::vector<MindMap> maps,
                            std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<SaveHandshake> handshake,
                            std::function<void(qint64)> savedNodes) {
    std::exception_ptr failure;
    try {
        writer->begin();
        qint64 saved = 0;
        const std::function<void(std::size_t)> wroteNodes = [&](std::size_t count) {
            saved += static_cast<qint64>(count);
            savedNodes(saved);
        };
        const std::function<void(std::size_t)> wroteOther = [](std::size_t) {};
        std::vector<MapsCompanion> mapRows;
        for (MindMap& map : maps) {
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
            writer->insert(small);
            writeInBatches(*writer, map.nodes(), nodeToCompanion, &MapRowsSlice::nodes, *stop, wroteNodes);
            writeInBatches(*writer, map.edges(), edgeToCompanion, &MapRowsSlice::edges, *stop, wroteOther);
            mapRows.push_back(mapToCompanion(map));
            map = MindMap(MindMap::Fields{.id = map.id(),
                                          .title = map.title(),
                                          .createdAt = map.createdAt(),
                                          .modifiedAt = map.modifiedAt()});
        }
        if (stop->load())
            throw platform::CancelledError(QStringLiteral("The import was cancelled"));
        MapRowsSlice last;
        last.maps = mapRows;
        writer->insert(last);
        {
            std::unique_lock lock(handshake->mutex);
            handshake->changed.wait_for(lock, reportsWait,
                                        [&] { return handshake->seen >= handshake->posted || stop->load(); });
        }
        if (stop->load())
            throw platform::CancelledError(QStringLiteral("The import was cancelled"));
        writer->commit();
    } catch (...) {
        failure = std::current_exception();
        writer->rollback();
    }
    maps.clear();
    malloc_trim(0);
    return failure;
}

void publish(Stage stage, const QString& fileName, qint64 saved = 0, qint64 total = 0) {
    MapImport::activity().set(
        ImportActivity{.stage = stage, .fileName = fileName, .savedNodes = saved, .totalNodes = total});
}

}  // namespace

ImportBusyError::ImportBusyError() : std::runtime_error("Another import is still running") {}

platform::StateHolder<ImportActivity>& MapImport::activity() {
    static platform::StateHolder<ImportActivity> holder;
    return holder;
}

void MapImport::cancel() {
    if (running()) {
        running()->stop->store(true);
        { const std::lock_guard lock(running()->handshake->mutex); }
        running()->handshake->changed.notify_all();
        // A stop while saving rolls back what was written; the count no longer goes up.
        if (activity().value().stage == Stage::saving) {
            const QString fileName = activity().value().fileName;
            publish(Stage::undoing, fileName);
        }
        running()->token.cancel(QStringLiteral("The import was cancelled"));
    }
}

QCoro::Task<ImportedMaps> MapImport::run(const MindMapParser& parser, QByteArray bytes, QString fileName,
                                         Options options) {
    if (running())
        throw ImportBusyError();
    static quint64 lastImport = 0;
    const quint64 thisImport = ++lastImport;
    running() = Running{thisImport, std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<SaveHandshake>(), platform::CancelToken()};
    struct End {
        ~End() {
            running().reset();
            publish(Stage::idle, {});
        }
    } end;
    const std::shared_ptr<std::atomic<bool>> stop = running()->stop;
    const std::shared_ptr<SaveHandshake> handshake = running()->handshake;
    publish(Stage::reading, fileName);

    std::exception_ptr failure;
    try {
        // Each job moves what it is given into the call (QtConcurrent would pass copies, which
        // would keep the bytes and the maps alive until the job ends).
        QFuture<Read> reading =
            QtConcurrent::run([&parser, bytes = std::move(bytes), fileName,
                               font = fontOfItsOwn(options.metrics.baseFont()), stop]() mutable {
                return readAndPlace(&parser, std::move(bytes), fileName, std::nullopt, font, stop);
            });
        Read read = co_await reading;
        // The future keeps a copy of its result; the maps should go when the import lets them go.
        reading = QFuture<Read>();
        if (read.unread) {
            // A reader that has to wait for something reads here; the placement still goes to the worker.
            auto parsing = parser.parseForImport(std::move(*read.unread), fileName);
            std::optional<ParsedImport> early = co_await std::move(parsing);
            QFuture<Read> placing =
                QtConcurrent::run([&parser, early = std::move(early), fileName,
                                   font = fontOfItsOwn(options.metrics.baseFont()), stop]() mutable {
                    return readAndPlace(&parser, QByteArray(), fileName, std::move(early), font, stop);
                });
            read = co_await placing;
            placing = QFuture<Read>();
        }
        running()->token.throwIfCancelled();
        if (read.failure)
            std::rethrow_exception(read.failure);
        std::vector<MindMap> maps = std::move(read.parsed->maps);
        ImportedMaps result;
        result.report = std::move(read.parsed->report);
        read.parsed.reset();

        qint64 total = 0;
        for (const MindMap& map : maps) {
            result.titles.append(map.title());
            total += static_cast<qint64>(map.nodes().size());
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
                        MapImport::activity().value().stage == Stage::saving)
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
        QFuture<std::exception_ptr> writing = QtConcurrent::run(
            [writer, maps = std::move(maps), stop, handshake, savedNodes = std::move(savedNodes)]() mutable {
                return writeAll(writer, std::move(maps), stop, handshake, std::move(savedNodes));
            });
        const std::exception_ptr writeFailure = co_await writing;
        writing = QFuture<std::exception_ptr>();
        if (writeFailure)
            std::rethrow_exception(writeFailure);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    std::rethrow_exception(failure);
}

}  // namespace idealoom
