/*
 * Builds the world a library test runs in: SetUp puts a fixed key, a database provider over a
 * temporary folder, a scripted file dialog and a bare window into the program's global hooks, and
 * TearDown takes them out again. A test then stores maps with save, calls openLibrary, and drives
 * the screen by object name through real mouse clicks. Results are read back two ways, from
 * visible widgets and by SQL on the same database the screens use. Work that ends on a later event
 * loop turn is awaited with settle, so call order matters: click, settle, then check.
 */
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

#include "core/crypto/active_master_key.h"
#include "core/crypto/master_key.h"
#include "core/models/mind_map.h"
#include "core/storage/app_database.h"
#include "core/storage/database_holder.h"
#include "core/storage/map_store.h"
#include "core/storage/sql_row.h"
#include "document/library_provider.h"
#include "features/library/library_screen.h"
#include "features/library/map_card.h"
#include "features/map_view/map_view.h"
#include "platform/plugins/plugin_registry.h"
#include "platform/state/state_scope.h"
#include "platform/theme/app_style.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/modal_overlay.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "routes/routes.h"
#include "support/async_helpers.h"

// The library as the program shows it: a main window with the screen stack and the overlays, a
// real encrypted database in a temporary folder (reached through databaseProvider, as the
// screens reach it) and a scripted file-dialogs plug-in.
namespace idealoom::testing {

// The file-dialogs plug-in as a script: records what it was asked and answers `openAnswer`
// (none: the user cancelled).
class ScriptedFileDialogs : public platform::FileDialogs {
public:
    struct OpenRequest {
        QString title;
        QList<platform::FileTypeGroup> groups;
        QString folder;
    };

    // Empty by default, so an unscripted dialog counts as cancelled. The value is not used up by a
    // call: it answers later dialogs too until a test changes it.
    std::optional<QString> openAnswer;
    QList<OpenRequest> openRequests;

    std::optional<QString> openFile(const QString& title, const QList<platform::FileTypeGroup>& groups,
                                    const QString& folder) override {
        // Recorded before answering, so a cancelled dialog counts as well. A test can thus show
        // that a click opened no dialog by finding the size unchanged.
        openRequests.append({title, groups, folder});
        return openAnswer;
    }
    std::optional<QString> saveFile(const QString&, const QString&, const QList<platform::FileTypeGroup>&,
                                    const QString&) override {
        // Saving and choosing a folder act as cancelled and leave no record; only opening is
        // scripted.
        return std::nullopt;
    }
    std::optional<QString> chooseFolder(const QString&) override { return std::nullopt; }
};

// The same bytes on each call, so a database written under one key object can be read under
// another from a later call.
inline std::shared_ptr<MasterKey> libraryTestKey() {
    std::array<unsigned char, MasterKey::kLength> bytes{};
    // The cast keeps the low eight bits: index 1 gives 20, and an index of 20 would give 267,
    // stored as 11.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(7 + i * 13);
    return MasterKey::fromBytes(bytes);
}

// A native map of a root with `children` child nodes, none placed.
inline MindMap sampleMap(const QString& id, const QString& title, LocalDateTime modifiedAt,
                         SourceFormat format = SourceFormat::native, int children = 0) {
    // Ids derive from the map's id, so maps with different ids can share the tables: "kept" gives
    // "kept-sheet", "kept-root", "kept-n0".
    const QString sheetId = id + QStringLiteral("-sheet");
    const QString rootId = id + QStringLiteral("-root");
    std::vector<MindMapNode> nodes;
    // The root comes first and has no parentId. It adds one to the row count: a map with 2
    // children stores 3 nodes.
    nodes.push_back(MindMapNode({.id = rootId, .mapId = id, .sheetId = sheetId, .text = title,
                                 .createdAt = modifiedAt, .modifiedAt = modifiedAt}));
    for (int i = 0; i < children; ++i)
        nodes.push_back(MindMapNode({.id = id + QStringLiteral("-n%1").arg(i), .mapId = id, .sheetId = sheetId,
                                     .parentId = rootId, .text = QStringLiteral("Child %1").arg(i),
                                     .createdAt = modifiedAt, .modifiedAt = modifiedAt}));
    return MindMap({.id = id,
                    .title = title,
                    .sourceFormat = format,
                    .createdAt = modifiedAt,
                    .modifiedAt = modifiedAt,
                    .sheets = {Sheet({.id = sheetId, .mapId = id, .title = title, .rootNodeId = rootId})},
                    .nodes = ModelList<MindMapNode>(std::move(nodes))});
}

// A derived fixture that overrides SetUp must call this one first, since save, db and the window
// depend on it.
class LibraryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        platform::OverlayHost::setAnimationsEnabled(false);
        // Set ahead of the provider override, so a key is active before anything can ask for a
        // database.
        ActiveMasterKey::set(libraryTestKey());
        // Every database the holder makes opens the same file, as after a real unlock.
        platform::StateScope::global().overrideWith(
            databaseProvider, std::make_unique<DatabaseHolder>([path = folder.path()] {
                AppDatabase::Options options;
                options.dataDirectory = [path] { return path; };
                return std::make_shared<AppDatabase>(std::move(options));
            }));
        // The raw pointer is taken before the move, which leaves `fake` null. It lets tests script
        // answers while the registry holds the object.
        auto fake = std::make_unique<ScriptedFileDialogs>();
        dialogs = fake.get();
        registry.registerFileDialogs(std::move(fake));
        // current() yields a reference to the global pointer, so it can be saved here, replaced,
        // and put back in TearDown.
        previousRegistry = platform::PluginRegistry::current();
        platform::PluginRegistry::current() = &registry;

        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("main_window"));
        window->resize(960, 640);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* stack = new QStackedWidget(window.get());
        layout->addWidget(stack);
        navigator = new platform::Navigator(stack);
        platform::OverlayHost::install(window.get());
        // The map screen the program's routes open.
        routes().mapScreen = makeMapScreen;
    }

    void TearDown() override {
        routes() = {};
        // The window goes first, while the providers, key and registry its screens may use are
        // still in place. Draining then lets queued work run before the state scope is reset. The
        // registry pointer is restored last of these, before the member it points to is destroyed.
        window.reset();
        drainEvents();
        platform::StateScope::global().reset();
        ActiveMasterKey::clear();
        platform::PluginRegistry::current() = previousRegistry;
        if (savedSheet) {
            qApp->setStyleSheet(*savedSheet);
            QApplication::setPalette(*savedPalette);
        }
    }

    // Shows the library as the first screen and waits until its list has been read.
    void openLibrary() {
        screen = new LibraryScreen;
        navigator->push(screen);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());
        settle([this] { return !mapsListProvider().peek().isLoading(); });
    }

    // The program's look in one brightness, put back after the test.
    void useTheme(platform::Brightness brightness) {
        // Saved on the first call only; a second call would otherwise store the test's own theme
        // as the one to restore.
        if (!savedSheet) {
            savedSheet = qApp->styleSheet();
            savedPalette = QApplication::palette();
        }
        const auto scheme = platform::ColorScheme::fromSeed(QColor(0xFF3A7BD5), brightness);
        QApplication::setPalette(platform::paletteFor(scheme));
        qApp->setStyleSheet(platform::styleSheetFor(scheme, 1.0));
        drainEvents();
    }

    // Looked up at each call through the overridden provider. Do not keep the reference past
    // TearDown, which resets that scope.
    AppDatabase& db() { return *databaseProvider().database(); }

    void save(const MindMap& map) { awaitTask(db().maps().save(map)); }

    // A long library: maps "m-00" … of one date, titled "Map 0" ….
    void saveMaps(int count, LocalDateTime modifiedAt) {
        // The id is padded to at least two digits, the title is not: 5 gives "m-05" and "Map 5",
        // 100 gives "m-100".
        for (int i = 0; i < count; ++i)
            save(sampleMap(QStringLiteral("m-%1").arg(i, 2, 10, QLatin1Char('0')),
                           QStringLiteral("Map %1").arg(i), modifiedAt));
    }

    // `table` and `where` become part of the SQL text, while `parameters` fill the placeholders in
    // `where`. Passing "nodes" and "map_id <> 'kept'" counts the nodes of the other maps.
    qint64 count(const QString& table, const QString& where = {}, std::vector<SqlValue> parameters = {}) {
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table) +
                            (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where);
        // COUNT(*) without grouping yields one row even for an empty table, so front() has
        // something to read.
        return awaitTask(db().customSelect(sql, std::move(parameters))).front().at(0).toInteger();
    }

    QStringList storedTitles() {
        QStringList titles;
        for (const DbMap& map : awaitTask(db().maps().all())) titles.append(map.title);
        return titles;
    }

    // Runs the event loop until `done` holds: asynchronous work (dialog answers, list reads,
    // parsing) finishes on later turns. The limit only ends a test that would otherwise hang.
    static bool settle(const std::function<bool()>& done) {
        // `done` may be called many times, so it should only look, not change anything. The result
        // is false if it still fails after 20,000 ms.
        drainEvents();
        return done() || QTest::qWaitFor(done, 20000);
    }

    // Searches all levels below the window, hidden widgets included, and gives null when nothing
    // matches in name and type.
    template <typename T = QWidget>
    T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }

    // A null point, which is also (0, 0), means the centre. The assertions return from this helper
    // only, not from the calling test.
    void clickWidget(QWidget* target, QPoint at = {}) {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString();
        const QPoint local = at.isNull() ? target->rect().center() : at;
        // Sent to the native window in window coordinates, so Qt picks the receiver as for a user:
        // an overlay on top gets the click, and a disabled button does not act. A 100 by 40 target
        // at (20, 60) is hit at (69, 79).
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, target->mapTo(window.get(), local));
        drainEvents();
    }

    void click(const QString& name) {
        QWidget* target = find(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        clickWidget(target);
    }

    // A closed overlay may still exist as an object, so finding the panel is not enough: its
    // overlay must be unfinished and the panel visible.
    bool overlayOpen(const QString& panelName) const {
        QWidget* panel = find(panelName);
        auto* overlay = panel ? platform::ModalOverlay::enclosing(panel) : nullptr;
        return overlay && !overlay->isFinished() && panel->isVisible();
    }

    // Walks from the last child back, so the latest in child order wins among visible notices.
    // Empty text means none is visible, which is what tests poll for; dismiss an old notice before
    // waiting for a new one.
    QString noticeText() const {
        const auto notices = window->findChildren<platform::Notice*>(QStringLiteral("notice"));
        for (auto it = notices.rbegin(); it != notices.rend(); ++it) {
            if ((*it)->isVisible())
                return (*it)->text();
        }
        return {};
    }

    void dismissNotice() {
        for (platform::Notice* notice : window->findChildren<platform::Notice*>(QStringLiteral("notice")))
            notice->dismiss();
        drainEvents();
    }

    MapCard* card(const QString& mapId) const { return find<MapCard>(QStringLiteral("map_card_") + mapId); }

    QList<MapCard*> cards() const {
        QList<MapCard*> shown;
        for (MapCard* card : window->findChildren<MapCard*>())
            if (card->isVisible())
                shown.append(card);
        // Top to bottom by position in the window. Cards at the same height have no defined order
        // among themselves.
        std::sort(shown.begin(), shown.end(),
                  [this](MapCard* a, MapCard* b) { return a->mapTo(window.get(), QPoint()).y() < b->mapTo(window.get(), QPoint()).y(); });
        return shown;
    }

    // Opens the card's options menu with a click and picks the item by a click on it.
    void chooseFromMenu(const QString& mapId, const QString& value) {
        MapCard* target = card(mapId);
        ASSERT_NE(target, nullptr) << mapId.toStdString();
        click(QStringLiteral("map_options_") + mapId);
        // The menu is a popup with its own window, so the item is clicked on the menu itself, in
        // menu coordinates, and not through clickWidget.
        QMenu* menu = target->optionsMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(settle([menu] { return menu->isVisible(); }));
        QAction* item = menu->findChild<QAction*>(QStringLiteral("map_options_") + value);
        ASSERT_NE(item, nullptr) << value.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
        drainEvents();
    }

    // Types into the open name dialog (replacing its selection) and presses its confirm button.
    void answerNameDialog(const QString& text) {
        ASSERT_TRUE(settle([this] { return overlayOpen(QStringLiteral("map_name_dialog")); }));
        auto* field = find<QLineEdit>(QStringLiteral("map_name_field"));
        ASSERT_NE(field, nullptr);
        QTest::keyClicks(field, text);
        click(QStringLiteral("map_name_confirm"));
    }

    // Declared first and so destroyed last, after the window and registry members.
    QTemporaryDir folder;
    platform::PluginRegistry registry;
    platform::PluginRegistry* previousRegistry = nullptr;
    ScriptedFileDialogs* dialogs = nullptr;
    std::unique_ptr<QWidget> window;
    platform::Navigator* navigator = nullptr;
    // Becomes null by itself when the screen is destroyed with the window.
    QPointer<LibraryScreen> screen;
    std::optional<QString> savedSheet;
    std::optional<QPalette> savedPalette;
};

}  // namespace idealoom::testing

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
