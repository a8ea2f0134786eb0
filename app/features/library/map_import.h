#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/storage/import_activity.h"
#include "document/layout/node_metrics.h"
#include "parsers/mind_map_parser.h"
#include "platform/async/cancel_token.h"

namespace idealoom {

class AppDatabase;

// Where an import's time went, in milliseconds of wall time on its workers.
struct ImportPhases {
    double readMs = 0;   // the file from disk and parsed
    double placeMs = 0;  // every node placed
    double rowsMs = 0;   // the rows built and written, up to the commit
    double commitMs = 0;
};

// The maps an import stored: their titles in order, and what the reading noticed.
struct ImportedMaps {
    QStringList titles;
    ImportReport report;
    ImportPhases phases;
};

// One import of one file into the library. The file is read from disk, parsed and its nodes placed
// on a worker thread (the readers and the placement are pure); a worker then writes the rows, which a thread
// beside it builds in batches, on a database connection of its own, all in one transaction, the
// maps rows last, and commits it, while the
// interface runs and shows the node count. The commit waits until the interface has taken in the
// counts it was sent, so a Cancel pressed meanwhile still counts; a failure or a cancel rolls the
// transaction back and then raises the error (platform::CancelledError for a cancel), so nothing
// of the file is left. No other connection sees a row before the commit. While the transaction
// holds the file, a read on the interface thread waits for it (the library holds its map actions
// meanwhile, other screens watch importActivity()). One import runs at a time: a second one fails
// at once with ImportBusyError.
class MapImport {
public:
    struct Options {
        std::shared_ptr<AppDatabase> db;
        NodeMetrics metrics;
    };

    static QCoro::Task<ImportedMaps> run(const MindMapParser& parser, QByteArray bytes, QString fileName,
                                         Options options);
    // The same for the file at `path`, which the worker reads: a file that cannot be read fails
    // with ImportPickError, and nothing is stored.
    static QCoro::Task<ImportedMaps> runFile(const MindMapParser& parser, QString path, QString fileName,
                                             Options options);

    // How it goes: importActivity().
    // Stops the running import (nothing when none runs); it takes back what it wrote.
    static void cancel();
};

class ImportBusyError : public std::runtime_error {
public:
    ImportBusyError();
};

}  // namespace idealoom
