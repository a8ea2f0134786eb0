/*
 * Builds the page's fixed widgets once, then lets the watch on the map's provider drive what they
 * show: rebuild() reads the provider's value and picks the loading, message or map page. A sheet
 * change goes through the same rebuild(), and showMap() decides there whether the canvas is kept
 * and handed the new map or replaced. Auto-align does not touch the canvas: it pushes a command on
 * the map's command stack and invalidates the provider, so the new places arrive by the reload.
 * The canvas is held by a QPointer and can be absent, so its users check it first.
 */
#include "features/map_view/map_view_screen.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <exception>

#include "core/logging/logger.h"
#include "core/storage/database_holder.h"
#include "document/canvas_node_metrics.h"
#include "document/commands/command_stack_provider.h"
#include "document/commands/tree_commands.h"
#include "document/map_state.h"
#include "features/map_view/actions/node_shortcuts.h"
#include "features/map_view/ai_sheets/map_extend_sheet.h"
#include "features/map_view/canvas/mindmap_canvas.h"
#include "features/map_view/screen/map_info_dialog.h"
#include "features/map_view/screen/sheet_tab_bar.h"
#include "features/map_view/screen/undo_redo_buttons.h"
#include "features/map_view/search/semantic_search_bar.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "routes/routes.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {

namespace {

constexpr char16_t backGlyph = 0xE5C4;
constexpr std::chrono::milliseconds layoutResetNotice{2000};
constexpr int searchBarMaxWidth = 680;

// The values are the page indices in the stacked widget, so buildBody() has to insert the pages in
// this order.
enum BodyPage { loadingPage, messagePage, mapPage };

// An app bar icon button; its glyph is painted in the theme's colour and follows theme changes.
class AppBarButton : public QToolButton {
public:
    AppBarButton(const char* name, char16_t glyph, const QString& tip, QWidget* parent)
        : QToolButton(parent), glyph_(glyph) {
        setObjectName(QLatin1String(name));
        setToolTip(tip);
        setAccessibleName(tip);
        setIconSize(QSize(22, 22));
        paintGlyph();
    }

protected:
    // The icon is a picture already painted in one colour, so a palette change does not recolour
    // it; it has to be painted again.
    void changeEvent(QEvent* event) override {
        QToolButton::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            paintGlyph();
    }

private:
    void paintGlyph() { setIcon(glyphIcon(glyph_, chromeScheme(this).onSurface, 22)); }
    char16_t glyph_;
};

}  // namespace

MapViewScreen::MapViewScreen(QString mapId, QString title, QWidget* parent)
    : QWidget(parent), mapId_(std::move(mapId)), title_(std::move(title)) {
    setObjectName(QStringLiteral("map_view_screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(buildAppBar());
    tabs_ = new SheetTabBar([this](int index) { selectSheet(index); }, this);
    layout->addWidget(tabs_);
    layout->addWidget(buildBody(), 1);

    // Window-wide, so Escape reaches the screen wherever the focus is; an open dialog or sheet
    // swallows it first.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &MapViewScreen::requestBack);

    // This comes after the widgets are built, because rebuild() uses the title, actions, tabs and
    // body. The direct call shows the present state without waiting for a first change.
    auto& holder = mapDataProvider().get(mapId_);
    mapWatch_ = holder.watch(this, [this] { rebuild(); });
    rebuild();
}

MapViewScreen::~MapViewScreen() = default;

QWidget* MapViewScreen::buildAppBar() {
    auto* appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("map_view_app_bar"));
    appBar->setFixedHeight(56);
    auto* bar = new QHBoxLayout(appBar);
    bar->setContentsMargins(8, 0, 8, 0);
    bar->setSpacing(4);
    auto* back = new AppBarButton("map_view_back", backGlyph, QStringLiteral("Back"), appBar);
    connect(back, &QToolButton::clicked, this, &MapViewScreen::leave);
    titleLabel_ = new QLabel(title_, appBar);
    titleLabel_->setObjectName(QStringLiteral("map_view_title"));
    titleLabel_->setProperty("textStyle", QStringLiteral("title"));
    // With the Ignored policy the label's own text width does not count: the title takes the room
    // left over, and a long one is cut off instead of widening the page's minimum width.
    titleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(back);
    bar->addSpacing(4);
    bar->addWidget(titleLabel_, 1);

    // The action buttons share one parent so that the loading and message pages can hide them
    // together, while the back button and title stay.
    actions_ = new QWidget(appBar);
    actions_->setObjectName(QStringLiteral("map_view_actions"));
    auto* actionRow = new QHBoxLayout(actions_);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(0);
    auto* align = new AppBarButton("btn_auto_align", platform::icons::accountTree, QStringLiteral("Auto-align layout"),
                                   actions_);
    connect(align, &QToolButton::clicked, this, &MapViewScreen::autoAlign);
    actionRow->addWidget(align);
    // zoom_out_map: the whole sheet in the window, as Ctrl+Shift+0 on the canvas.
    auto* fit = new AppBarButton("btn_fit_map", char16_t(0xE56B),
                                 QStringLiteral("Fit map to window (%1)")
                                     .arg(node_shortcuts::fitToWindow().toString(QKeySequence::NativeText)),
                                 actions_);
    connect(fit, &QToolButton::clicked, this, [this] {
        if (canvas_)
            canvas_->fitSheetToView();
    });
    actionRow->addWidget(fit);
    actionRow->addWidget(new UndoRedoButtons(mapId_, actions_));
    actionRow->addWidget(buildAiMenuButton());
    auto* aiSettings = new AppBarButton("btn_ai_settings", platform::icons::settings,
                                        QStringLiteral("AI Settings"), actions_);
    connect(aiSettings, &QToolButton::clicked, this, [this] {
        if (platform::Navigator* navigator = platform::Navigator::of(this))
            openSettingsScreen(*navigator);
    });
    actionRow->addWidget(aiSettings);
    auto* info =
        new AppBarButton("btn_map_info", platform::icons::info, QStringLiteral("Map info"), actions_);
    connect(info, &QToolButton::clicked, this, &MapViewScreen::openMapInfo);
    actionRow->addWidget(info);
    bar->addWidget(actions_);
    return appBar;
}

// The map's AI actions open from one button, as a menu.
QToolButton* MapViewScreen::buildAiMenuButton() {
    auto* ai = new AppBarButton("btn_map_ai", glyphs::autoAwesome, QStringLiteral("Map AI actions"), actions_);
    auto* aiMenu = new QMenu(ai);
    aiMenu->setObjectName(QStringLiteral("map_ai_menu"));
    QAction* extend = aiMenu->addAction(QStringLiteral("Extend map with AI"));
    extend->setObjectName(QStringLiteral("map_ai_extend"));
    extend->setData(QStringLiteral("extend"));
    connect(extend, &QAction::triggered, this, &MapViewScreen::openMapExtend);
    QAction* chat = aiMenu->addAction(QStringLiteral("Chat about map with AI"));
    chat->setObjectName(QStringLiteral("map_ai_chat"));
    chat->setData(QStringLiteral("chat"));
    connect(chat, &QAction::triggered, this, &MapViewScreen::openMapChat);
    // setMenu() does not take ownership; the menu is freed as a child of the button. InstantPopup
    // opens it on a plain press, where the default mode would need the button held down.
    ai->setMenu(aiMenu);
    ai->setPopupMode(QToolButton::InstantPopup);
    ai->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    return ai;
}

QStackedWidget* MapViewScreen::buildBody() {
    body_ = new QStackedWidget(this);
    body_->setObjectName(QStringLiteral("map_view_body"));
    auto* loading = new QWidget(body_);
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* spinner = new platform::BusyIndicator(loading, 36);
    spinner->setObjectName(QStringLiteral("map_view_loading"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    body_->insertWidget(loadingPage, loading);
    message_ = new QLabel(body_);
    message_->setObjectName(QStringLiteral("map_view_message"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    // Error texts are shown as they are, so angle brackets in them are not read as markup.
    message_->setTextFormat(Qt::PlainText);
    message_->setContentsMargins(24, 24, 24, 24);
    body_->insertWidget(messagePage, message_);
    canvasPage_ = new QWidget(body_);
    canvasPage_->setObjectName(QStringLiteral("map_view_canvas_page"));
    auto* canvasLayout = new QVBoxLayout(canvasPage_);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    canvasLayout->setSpacing(0);
    // The canvas's search bar sits in a strip of its own above the map, so it covers none of it.
    searchStrip_ = new QWidget(canvasPage_);
    searchStrip_->setObjectName(QStringLiteral("map_view_search_strip"));
    auto* strip = new QHBoxLayout(searchStrip_);
    strip->setContentsMargins(16, 8, 16, 8);
    // These two stretches stay for the life of the page; showMap() inserts a canvas's search bar
    // at index 1, between them.
    strip->addStretch(1);
    strip->addStretch(1);
    canvasLayout->addWidget(searchStrip_);
    body_->insertWidget(mapPage, canvasPage_);
    return body_;
}

MindMapCanvas* MapViewScreen::canvas() const { return canvas_; }

// Gives nullptr when the provider has no entry for the map or the entry holds no value. The result
// is a pointer and not a copy, so a caller that goes on to change the map needs a copy of its own.
const MindMap* MapViewScreen::loadedMap() const {
    auto& maps = mapDataProvider();
    if (!maps.contains(mapId_))
        return nullptr;
    return maps.get(mapId_).peek().valueOrNull();
}

int MapViewScreen::shownIndex(const MindMap& map) const {
    // A selection of 3 in a map cut down to two sheets gives 1, while selectedIndex_ stays 3. An
    // empty map gives 0 because the inner max keeps the upper bound from being -1; that 0 is no
    // valid sheet, so callers test for an empty list before indexing.
    return std::clamp(selectedIndex_, 0, std::max(0, int(map.sheets().size()) - 1));
}

// The value is tested before the error, so a map that is still held is shown even if an error
// stands beside it. Only when there is neither does the loading page appear.
void MapViewScreen::rebuild() {
    auto& holder = mapDataProvider().get(mapId_);
    const auto& value = holder.peek();
    // A reload keeps the map on screen: every edit reloads it, and the canvas must stay.
    if (const MindMap* map = value.valueOrNull()) {
        showMap(*map);
        return;
    }
    if (value.hasError()) {
        showMessage(QStringLiteral("Error loading map:\n") + value.error().message);
        return;
    }
    showLoading();
}

void MapViewScreen::showLoading() {
    titleLabel_->setText(title_);
    actions_->hide();
    tabs_->hide();
    // The canvas goes together with its selection and transform, so the next loaded map gets a new
    // one even for the same sheet.
    dropCanvas();
    body_->setCurrentIndex(loadingPage);
}

void MapViewScreen::showMessage(const QString& text) {
    titleLabel_->setText(title_);
    actions_->hide();
    tabs_->hide();
    dropCanvas();
    message_->setText(text);
    body_->setCurrentIndex(messagePage);
}

void MapViewScreen::showMap(const MindMap& map) {
    if (map.sheets().empty()) {
        showMessage(QStringLiteral("No sheets in this map"));
        return;
    }
    titleLabel_->setText(map.title());
    actions_->show();
    const int shown = shownIndex(map);
    QStringList titles;
    for (const Sheet& sheet : map.sheets())
        titles.append(sheet.title());
    tabs_->setTabs(titles, shown);
    tabs_->setVisible(titles.size() >= 2);

    // The key is built from the sheet's index, not its id: map m1 with its second sheet shown
    // gives m1_1. A reload that leaves the index alone therefore keeps the canvas, and setMap() is
    // called only if the map object or the index differs.
    const QString key = mapId_ + u'_' + QString::number(shown);
    if (canvas_ && canvasKey_ == key) {
        if (!canvas_->map().isSameObject(map) || canvas_->sheetIndex() != shown)
            canvas_->setMap(map, shown);
    } else {
        // Another sheet gets a fresh canvas, with its own selection, transform and search.
        dropCanvas();
        canvas_ = new MindMapCanvas(map, shown, canvasPage_);
        // Set after dropCanvas(), which clears the key.
        canvasKey_ = key;
        static_cast<QVBoxLayout*>(canvasPage_->layout())->addWidget(canvas_, 1);
        if (SemanticSearchBar* bar = canvas_->searchBar()) {
            // The factor of 1000 against 1 and 1 gives the bar nearly the whole strip up to its
            // maximum. In a strip 1000 wide, the margins leave 968, the bar stops at 680 and the
            // stretches share the remaining 288.
            bar->setMaximumWidth(searchBarMaxWidth);
            // Between the two stretches: as wide as it may be, centred.
            static_cast<QHBoxLayout*>(searchStrip_->layout())->insertWidget(1, bar, 1000);
            // Moving a widget to another parent hides it, so it has to be shown again.
            bar->show();
        }
        // Looked up in the map: the canvas makes a large sheet's list with its first layout.
        const Sheet& sheet = map.sheets()[static_cast<std::size_t>(shown)];
        const QString root = sheet.rootNodeId();
        const ModelList<MindMapNode>& nodes = map.nodes();
        // The root is selected only if the map has that node on this very sheet; a root id that
        // matches nothing selects nothing here.
        if (std::any_of(nodes.begin(), nodes.end(), [&](const MindMapNode& node) {
                return node.id() == root && node.sheetId() == sheet.id();
            }))
            canvas_->setSelectedNodeId(root);
        body_->setCurrentIndex(mapPage);
        // The page is switched first, since a widget on a hidden page cannot take the focus. Only
        // a new canvas gets here; a reload of the kept one leaves the focus where the user has it.
        focusCanvas();
        return;
    }
    body_->setCurrentIndex(mapPage);
}

// Does nothing while the screen is hidden, as when the map is already loaded during construction;
// showEvent() calls it again later.
void MapViewScreen::focusCanvas() {
    if (!canvas_ || !isVisible())
        return;
    // The search field and the other overlays of the canvas keep it.
    if (QWidget* focused = QApplication::focusWidget(); focused == canvas_ || canvas_->isAncestorOf(focused))
        return;
    canvas_->setFocus(Qt::OtherFocusReason);
}

void MapViewScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the page switch: the stack hands the focus to the first button of a page shown.
    QMetaObject::invokeMethod(this, &MapViewScreen::focusCanvas, Qt::QueuedConnection);
}

// Deletes at once, so the old canvas is gone before a new one is made; the QPointer becomes null
// by itself.
void MapViewScreen::dropCanvas() {
    if (canvas_)
        delete canvas_.data();
    canvasKey_.clear();
}

void MapViewScreen::selectSheet(int index) {
    // Compared with the stored choice, not the clamped one. With 3 stored and sheet 1 on screen,
    // choosing tab 1 stores 1 and rebuilds, and the canvas stays because its key is the same.
    if (index == selectedIndex_)
        return;
    selectedIndex_ = index;
    rebuild();
}

void MapViewScreen::requestBack() {
    if (canvas_ && canvas_->consumeBackRequest())
        return;
    // pop() does not name a page, so without this check a second Escape during leaving could close
    // the page beneath.
    if (auto* navigator = platform::Navigator::of(this); navigator && navigator->isStillShown(this))
        navigator->pop();
}

void MapViewScreen::leave() {
    if (auto* navigator = platform::Navigator::of(this); navigator && navigator->isStillShown(this))
        navigator->pop();
}

void MapViewScreen::autoAlign() {
    const MindMap* loaded = loadedMap();
    if (!loaded || loaded->sheets().empty())
        return;
    // A copy, because the push and the invalidation below can replace the value that loaded points
    // to.
    const MindMap map = *loaded;
    const Sheet sheet = map.sheets()[shownIndex(map)];
    platform::StateScope& scope = platform::StateScope::global();
    // A failure to reach the stack or database, to measure or to push ends in a log entry and a
    // notice, and returns before the provider is invalidated, so nothing reloads.
    try {
        CommandStack& stack = commandStackProvider(scope, mapId_);
        auto database = databaseProvider.in(scope).database();
        // The canvas's own measures, so the new places fit the boxes it draws.
        const NodeMetrics metrics = canvasNodeMetrics(*this, scope, mapId_, sheet.id());
        stack.push(std::make_shared<RealignLayoutCommand>(std::move(database), metrics, map.nodesForSheet(sheet.id()),
                                                          sheet.rootNodeId()));
    } catch (const std::exception& error) {
        logError(QStringLiteral("[map] auto-align failed"), &error);
        if (auto* host = platform::OverlayHost::of(this))
            platform::showNotice(host, QStringLiteral("Auto-align failed: ") + QString::fromUtf8(error.what()));
        return;
    }
    // The command was given the database and not the canvas, so the stored map has to be read
    // again for the new places to show.
    mapDataProvider.in(scope).invalidate(mapId_);
    auto* navigator = platform::Navigator::of(this);
    // Outside a navigator, plain visibility decides. The success notice is left out once the page
    // is no longer shown; the failure notice above has no such condition.
    const bool shown = navigator ? navigator->isStillShown(this) : isVisible();
    if (auto* host = platform::OverlayHost::of(this); host && shown)
        platform::showNotice(host, QStringLiteral("Layout reset"), platform::NoticeOptions::lasting(layoutResetNotice));
}

// Extends the sheet on screen, over the map as the canvas holds it.
void MapViewScreen::openMapExtend() {
    auto* host = platform::OverlayHost::of(this);
    if (!canvas_ || !host)
        return;
    // Created only after both checks, since the sheet has no parent until it is handed to open().
    auto* sheet = new MapExtendSheet(canvas_->stateScope(), canvas_->currentMap(), canvas_->currentSheetId());
    platform::spawnDetached(MapEditSheet::open(host, sheet, this));
}

// The chat about the map, with the sheet on screen.
void MapViewScreen::openMapChat() {
    platform::Navigator* navigator = platform::Navigator::of(this);
    if (!canvas_ || !navigator)
        return;
    openChatScreen(*navigator, ChatOpening{.mapId = mapId_, .map = canvas_->currentMap(), .sheetId = canvas_->currentSheetId()});
}

void MapViewScreen::openMapInfo() {
    // Reads the provider's map and not the canvas's, so the dialog does not depend on a canvas.
    const MindMap* map = loadedMap();
    auto* host = platform::OverlayHost::of(this);
    if (!map || !host)
        return;
    platform::spawnDetached(showMapInfoDialog(host, *map, this));
}

}  // namespace idealoom
