#include <gtest/gtest.h>

#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <memory>

#include "app_entry.h"
#include "app_flow_fixture.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "features/security/encryption_session.h"

namespace idealoom::testing {
namespace {

const QString kQuitPassphrase = QStringLiteral("quit right after the unlock");

// A map whose nodes have no stored position yet, as an older build left them: the position
// migration places it on a worker that measures every node's text.
MindMap unplacedMap(int count) {
    const LocalDateTime at = LocalDateTime::fromSecsSinceEpoch(1'700'000'000);
    std::vector<MindMapNode> nodes;
    nodes.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        nodes.push_back(MindMapNode({
            .id = QStringLiteral("q%1").arg(i),
            .mapId = QStringLiteral("unplaced"),
            .sheetId = QStringLiteral("unplaced-sheet"),
            .parentId =
                i == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("q%1").arg((i - 1) / 6)),
            .text = QStringLiteral("Idea %1 with a text of its own").arg(i),
            .createdAt = at,
            .modifiedAt = at,
        }));
    }
    return MindMap({
        .id = QStringLiteral("unplaced"),
        .title = QStringLiteral("Unplaced"),
        .createdAt = at,
        .modifiedAt = at,
        .sheets = {Sheet({QStringLiteral("unplaced-sheet"), QStringLiteral("unplaced"),
                          QStringLiteral("Main"), QStringLiteral("q0"), 0})},
        .nodes = ModelList<MindMapNode>(std::move(nodes)),
    });
}

// The application object goes right after its event loop ends, and with it the font database
// that a worker measuring text still uses: nothing of the program may run on another thread
// by then. The quit comes while the unlock's position migration places a large map.
TEST_F(AppFlowTest, QuitRightAfterUnlockLeavesNoWorkerRunningWhenTheLoopEnds) {
    window->setQuitOnClose(true);
    // The handler outlives the test.
    const auto endedAtOnce = std::make_shared<std::atomic<bool>>(false);
    awaitTask(runApplication({.workersBoundMs = 60000, .endNow = [endedAtOnce] { *endedAtOnce = true; }}));
    window->show();
    app = window->findChild<App*>(QStringLiteral("app_root"));
    ASSERT_NE(app, nullptr);
    setUpWith(kQuitPassphrase);
    awaitTask(databaseProvider().database()->maps().save(unplacedMap(20000)));
    awaitTask(encryptionSessionProvider().lock());
    ASSERT_TRUE(waitForScreen("credential_screen"));

    submitCredentials(kQuitPassphrase);
    ASSERT_TRUE(waitForScreen("unlocked_app"));
    ASSERT_TRUE(QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() > 0; }, 20000))
        << "the migration never placed the map on a worker";

    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    QTimer stillRunning;
    stillRunning.setSingleShot(true);
    QObject::connect(&stillRunning, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    stillRunning.start(20000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(*endedAtOnce) << "the migration's worker did not stop when asked";
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

}  // namespace
}  // namespace idealoom::testing
