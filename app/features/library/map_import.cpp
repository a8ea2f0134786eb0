#include "features/library/map_import.h"

#include <malloc.h>
#include <qcoro/qcorofuture.h>
#include <QCoreApplication>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include "core/crypto/state_error.h"
#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/map_rows_writer.h"
#include "core/storage/model_companions.h"
#include "document/layout/layout_materialiser.h"
#include "document/layout/worker_font.h"
#include "parsers/shared/reading_stop.h"
#include "platform/async/time_limit.h"

namespace idealoom {

namespace {

using Stage = ImportActivity::Stage;

struct Running {
    quint64 id = 0;
    std::shared_ptr<std::atomic<bool>> stop;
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

QCoro::Task<void> letTheInterfaceRun() {
    co_await platform::delay(std::chrono::milliseconds(0));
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

// On the worker: every row of every map into the writer's one transaction, the maps rows last,
// each map let go as soon as its rows are in. The transaction is left open for the interface
// thread to commit, so that a Cancel pressed while the last rows went in still counts; after a
// failure or a stop it is rolled back here.
std::exception_ptr writeAll(std::shared_ptr<MapRowsWriter> writer, std::vector<MindMap> maps,
                            std::shared_ptr<std::atomic<bool>> stop, std::function<void(qint64)> savedNodes) {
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
    } catch (...) {
        failure = std::current_exception();
        writer->rollback();
    }
    maps.clear();
    malloc_trim(0);
    return failure;
}

// The commit or the rollback, on the worker: either may take a while on a large import.
std::exception_ptr finish(std::shared_ptr<MapRowsWriter> writer, bool keep) {
    try {
        if (keep)
            writer->commit();
        else
            writer->rollback();
    } catch (...) {
        return std::current_exception();
    }
    return {};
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
        running()->token.cancel(QStringLiteral("The import was cancelled"));
    }
}

QCoro::Task<ImportedMaps> MapImport::run(const MindMapParser& parser, QByteArray bytes, QString fileName,
                                         Options options) {
    if (running())
        throw ImportBusyError();
    static quint64 lastImport = 0;
    const quint64 thisImport = ++lastImport;
    running() = Running{thisImport, std::make_shared<std::atomic<bool>>(false), platform::CancelToken()};
    struct End {
        ~End() {
            running().reset();
            publish(Stage::idle, {});
        }
    } end;
    const std::shared_ptr<std::atomic<bool>> stop = running()->stop;
    publish(Stage::reading, fileName);

    std::shared_ptr<MapRowsWriter> writer;
    std::exception_ptr failure;
    try {
        QFuture<Read> reading =
            QtConcurrent::run(readAndPlace, &parser, std::move(bytes), fileName,
                              std::optional<ParsedImport>(), fontOfItsOwn(options.metrics.baseFont()), stop);
        Read read = co_await reading;
        // The future keeps a copy of its result; the maps should go when the import lets them go.
        reading = QFuture<Read>();
        if (read.unread) {
            // A reader that has to wait for something reads here; the placement still goes to the worker.
            auto parsing = parser.parseForImport(std::move(*read.unread), fileName);
            std::optional<ParsedImport> early = co_await std::move(parsing);
            QFuture<Read> placing =
                QtConcurrent::run(readAndPlace, &parser, QByteArray(), fileName, std::move(early),
                                  fontOfItsOwn(options.metrics.baseFont()), stop);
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
        // Told from the worker; a report that arrives after its import ended is dropped.
        std::function<void(qint64)> savedNodes = [thisImport, fileName, total](qint64 saved) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [thisImport, fileName, total, saved] {
                    if (running() && running()->id == thisImport &&
                        MapImport::activity().value().stage == Stage::saving)
                        publish(Stage::saving, fileName, saved, total);
                },
                Qt::QueuedConnection);
        };
        writer = options.db->mapRowsWriter();
        QFuture<std::exception_ptr> writing =
            QtConcurrent::run(writeAll, writer, std::move(maps), stop, std::move(savedNodes));
        const std::exception_ptr writeFailure = co_await writing;
        writing = QFuture<std::exception_ptr>();
        if (writeFailure)
            std::rethrow_exception(writeFailure);
        // A Cancel pressed while the last rows went in still counts.
        co_await letTheInterfaceRun();
        running()->token.throwIfCancelled();
        // Locked meanwhile: the library is closed, and nothing goes into it behind its back.
        if (options.db->isClosed())
            throw StateError("The library was closed during the import");
        QFuture<std::exception_ptr> committing = QtConcurrent::run(finish, writer, true);
        const std::exception_ptr commitFailure = co_await committing;
        if (commitFailure)
            std::rethrow_exception(commitFailure);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    // A coroutine cannot wait inside a handler, so the rows are taken back here; the worker has
    // done it already when the failure was its own.
    if (writer && writer->inTransaction()) {
        publish(Stage::undoing, fileName);
        QFuture<std::exception_ptr> undoing = QtConcurrent::run(finish, writer, false);
        co_await undoing;
    }
    std::rethrow_exception(failure);
}

}  // namespace idealoom
