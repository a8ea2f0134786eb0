#include "features/library/map_import.h"

#include <malloc.h>
#include <qcoro/qcorofuture.h>
#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/model_companions.h"
#include "document/layout/layout_materialiser.h"
#include "document/layout/worker_font.h"
#include "parsers/shared/reading_stop.h"
#include "platform/async/time_limit.h"

namespace idealoom {

namespace {

using Stage = ImportActivity::Stage;

struct Running {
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

// Writes slices whose size follows the time the last one took, so that each stays near the
// budget whatever the disk and the rows are like.
class SliceWriter {
public:
    SliceWriter(AppDatabase& db, std::chrono::milliseconds budget) : db_(db), budget_(budget.count()) {}

    template <typename Model, typename Convert, typename Field>
    QCoro::Task<void> write(const ModelList<Model>& items, Convert convert, Field field,
                            const std::function<void(std::size_t)>& wrote) {
        using Record = std::invoke_result_t<Convert, const Model&>;
        std::vector<Record> records;
        std::size_t next = 0;
        while (next < items.size()) {
            if (running()->token.isCancelled())
                running()->token.throwIfCancelled();
            QElapsedTimer clock;
            clock.start();
            const std::size_t end = std::min(items.size(), next + count_);
            records.clear();
            records.reserve(end - next);
            for (std::size_t i = next; i < end; ++i) records.push_back(convert(items[i]));
            MapRowsSlice slice;
            slice.*field = std::span<const Record>(records);
            auto writing = db_.insertMapRows(slice);
            co_await std::move(writing);
            const std::size_t written = end - next;
            next = end;
            adapt(written, clock.nsecsElapsed());
            wrote(written);
            co_await letTheInterfaceRun();
        }
    }

private:
    void adapt(std::size_t written, qint64 nanoseconds) {
        const double ms = std::max(0.05, static_cast<double>(nanoseconds) / 1e6);
        const double wanted = static_cast<double>(written) * static_cast<double>(budget_) / ms;
        // Grow gently, shrink at once: a slow slice is what stalls the interface. Each slice pays
        // for its commit, so below a few hundred rows more slices only make the save slower.
        const double next = std::min(wanted, static_cast<double>(count_) * 2.0);
        count_ = static_cast<std::size_t>(std::clamp(next, 500.0, 50000.0));
    }

    AppDatabase& db_;
    qint64 budget_;
    std::size_t count_ = 500;
};

// Takes back every row of these maps, a slice at a time.
QCoro::Task<void> discard(AppDatabase& db, const QStringList& mapIds) {
    for (const QString& mapId : mapIds) {
        for (;;) {
            auto discarding = db.discardMapRows(mapId, 2000);
            const qint64 removed = co_await std::move(discarding);
            if (removed == 0)
                break;
            co_await letTheInterfaceRun();
        }
    }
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
    running() = Running{std::make_shared<std::atomic<bool>>(false), platform::CancelToken()};
    // Freeing a large map and trimming the heap take a while, so a worker does both, in this order.
    struct End {
        ~End() {
            running().reset();
            publish(Stage::idle, {});
            (void)QtConcurrent::run([doomed = std::move(stored)]() mutable {
                doomed.clear();
                malloc_trim(0);
            });
        }
        std::vector<MindMap> stored;
    } end;
    const std::shared_ptr<std::atomic<bool>> stop = running()->stop;
    publish(Stage::reading, fileName);

    QStringList writtenMapIds;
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
        ParsedImport parsed = std::move(*read.parsed);
        read.parsed.reset();

        ImportedMaps result;
        result.report = parsed.report;
        qint64 total = 0;
        for (const MindMap& map : parsed.maps) {
            result.titles.append(map.title());
            total += static_cast<qint64>(map.nodes().size());
        }
        qint64 saved = 0;
        publish(Stage::saving, fileName, saved, total);
        const std::function<void(std::size_t)> wroteNodes = [&saved, &total, &fileName](std::size_t count) {
            saved += static_cast<qint64>(count);
            publish(Stage::saving, fileName, saved, total);
        };
        const std::function<void(std::size_t)> wroteOther = [](std::size_t) {};

        AppDatabase& db = *options.db;
        SliceWriter writer(db, options.sliceTime);
        std::vector<MapsCompanion> mapRows;
        for (MindMap& map : parsed.maps) {
            writtenMapIds.append(map.id());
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
            auto writingSmall = db.insertMapRows(small);
            co_await std::move(writingSmall);
            auto writingNodes = writer.write(map.nodes(), nodeToCompanion, &MapRowsSlice::nodes, wroteNodes);
            co_await std::move(writingNodes);
            auto writingEdges = writer.write(map.edges(), edgeToCompanion, &MapRowsSlice::edges, wroteOther);
            co_await std::move(writingEdges);
            mapRows.push_back(mapToCompanion(map));
            // What is stored need not stay in memory.
            end.stored.push_back(
                std::exchange(map, MindMap(MindMap::Fields{.id = map.id(),
                                                           .title = map.title(),
                                                           .createdAt = map.createdAt(),
                                                           .modifiedAt = map.modifiedAt()})));
        }
        running()->token.throwIfCancelled();
        MapRowsSlice last;
        last.maps = mapRows;
        auto listing = db.insertMapRows(last);
        co_await std::move(listing);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    // A coroutine cannot wait inside a handler, so the rows are taken back here.
    publish(Stage::undoing, fileName);
    if (!writtenMapIds.isEmpty()) {
        std::exception_ptr undoFailure;
        try {
            auto undoing = discard(*options.db, writtenMapIds);
            co_await std::move(undoing);
        } catch (...) {
            undoFailure = std::current_exception();
        }
        if (undoFailure)
            logError(QStringLiteral("[import] could not take back the rows of a failed import"), undoFailure);
    }
    std::rethrow_exception(failure);
}

}  // namespace idealoom
