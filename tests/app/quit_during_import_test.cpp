// Quitting while an import is still being saved: the program must not end with the import's
// transaction still open (a process that goes on writing after its window is gone is one the
// system ends, and the file is lost). Once the event loop has ended, the database holds the whole
// map, listed in the library, or nothing of it and no page more than before.

#include <gtest/gtest.h>

#include <QFile>
#include <QTimer>
#include <QToolButton>

#include "app_flow_fixture.h"
#include "core/crypto/active_master_key.h"
#include "core/storage/import_activity.h"
#include "core/storage/sql_cipher.h"
#include "core/storage/sql_connection.h"
#include "support/generated_mm.h"

namespace idealoom::testing {
namespace {

const QString kImportQuitPassphrase = QStringLiteral("quit during import 4");
constexpr int kQuitFileNodes = 40000;

// A Freeplane file of `count` nodes, four children to a node: large enough that its save takes
// many batches.
QByteArray quitFile(int count) {
    return testing::fourChildrenMm(
        count, [](int i) { return testing::mmNodeTag("Quit idea " + QByteArray::number(i), i); });
}

// The file read as a later start reads it: a connection of its own, opened without an event loop
// (once the program's loop has ended, no other one runs).
qint64 countOf(const QString& file, const MasterKey& key, const QString& sql) {
    configureSqlCipherNow();
    const std::unique_ptr<SqlConnection> connection = SqlConnection::open(file);
    applyRawKey(*connection, key);
    return connection->select(sql).front().at(0).toInteger();
}

using QuitDuringImportTest = AppFlowTest;

TEST_F(QuitDuringImportTest, TheQuitLeavesTheWholeMapOrNothingOfIt) {
    window->setQuitOnClose(true);
    start();
    setUpWith(kImportQuitPassphrase);
    const std::shared_ptr<MasterKey> key = ActiveMasterKey::current();
    ASSERT_NE(key, nullptr);
    const QString database = path(QStringLiteral("idealoom.db"));
    const qint64 pagesBefore = countOf(database, *key, QStringLiteral("PRAGMA page_count"));
    const QString file = path(QStringLiteral("quit.mm"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(quitFile(kQuitFileNodes));
    }
    fileDialogs->nextOpenFile = file;

    // The window is closed as soon as the save has begun and some nodes are written.
    bool closed = false;
    platform::Subscription watching =
        importActivity().watch(window.get(), [&](const ImportActivity& activity) {
            if (closed || activity.stage != ImportActivity::Stage::saving || activity.savedNodes == 0 ||
                activity.savedNodes >= activity.totalNodes)
                return;
            closed = true;
            QTimer::singleShot(0, window.get(), [this] { window->close(); });
        });
    auto* button = find<QToolButton>("btn_import");
    ASSERT_NE(button, nullptr);
    QTimer::singleShot(0, button, [button] { button->click(); });
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    QObject::connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    stillRunning.start(60000);
    EXPECT_EQ(QApplication::exec(), 0);
    ASSERT_TRUE(closed) << "the save was not seen under way";
    watching.reset();

    EXPECT_FALSE(importActivity().value().running()) << "the quit ended with the import still writing";
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("idealoom.db-journal"))))
        << "a transaction is still open: ending the process now would lose what it wrote";
    const qint64 maps = countOf(database, *key, QStringLiteral("SELECT COUNT(*) FROM maps"));
    const qint64 nodes = countOf(database, *key, QStringLiteral("SELECT COUNT(*) FROM nodes"));
    if (maps == 0) {
        EXPECT_EQ(nodes, 0);
        EXPECT_EQ(countOf(database, *key, QStringLiteral("SELECT COUNT(*) FROM sheets")), 0);
        EXPECT_EQ(countOf(database, *key, QStringLiteral("PRAGMA page_count")), pagesBefore)
            << "the file keeps the space of rows that nothing lists";
    } else {
        EXPECT_EQ(maps, 1);
        EXPECT_EQ(nodes, kQuitFileNodes);
    }
}

}  // namespace
}  // namespace idealoom::testing
