/*
 * Builds the row of tool buttons and two drop-down menus that act on the selected node, and paints
 * the rounded card behind them. The widgets are created once, in the constructor; from then on
 * refresh() reads the host's selection and rewrites labels, enabled states and glyph properties,
 * and restyle() turns those properties into icons. A press does not rely on the node cached by
 * refresh(): it asks the host again and hands that node to one of the node action functions. Some
 * widgets are found again by object name, so a name set while building must match the one looked
 * up in refresh().
 */
#include "features/map_view/actions/node_action_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <algorithm>

#include "widgets/dialog_chrome_style.h"
#include "features/map_view/actions/node_action_glyphs.h"
#include "features/map_view/actions/node_action_host.h"
#include "features/map_view/actions/node_actions.h"
#include "platform/async/detached.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {
namespace {

namespace g = node_action_glyphs;

constexpr int glyphSize = 20;
// Serves both as the layout margins in build() and in the size sum of fitWithin(); the two must
// agree or the row gets too little room.
constexpr int cardPadding = 6;
constexpr qreal cornerRadius = 14;

// A vertical hairline between the edit buttons and the menus.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("action_bar_divider"));
        // With a width of 9 the line falls on x = 9 / 2 = 4, which leaves four pixels free on
        // either side.
        setFixedWidth(9);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(chromeScheme(this).outlineVariant, 1));
        const int x = width() / 2;
        p.drawLine(x, 8, x, height() - 8);
    }
};

// A menu item that shows a glyph, re-coloured with the bar's buttons.
QAction* glyphMenuItem(QMenu* menu, const char* name, char16_t glyph) {
    // The text starts empty and is set by the menu builders. The glyph is kept as an int property
    // for restyle() to read; no "destructive" property is set, which restyle() reads as false.
    QAction* item = menu->addAction(QString());
    item->setObjectName(QLatin1String(name));
    item->setProperty("glyph", int(glyph));
    return item;
}

}  // namespace

// The order matters: refresh() dereferences the buttons and the note item it finds by name, so
// build() must have made them. The host must be valid already, since refresh() asks it for the
// selection.
NodeActionBar::NodeActionBar(NodeActionHost* host, QWidget* parent) : QFrame(parent), host_(host) {
    setObjectName(QStringLiteral("node_action_bar"));
    build();
    refresh();
}

NodeActionBar::~NodeActionBar() = default;

std::optional<MindMapNode> NodeActionBar::currentNode() const {
    return host_->selectedNode();
}

// Connects a press to an action on the node selected at that moment. If the host finds no node
// then, the press does nothing. Having the bar as context object ends the connection when the bar
// is destroyed, so the captured pointer is not used afterwards.
template <typename Act>
void NodeActionBar::onPress(QToolButton* button, Act act) {
    connect(button, &QToolButton::clicked, this, [this, act] {
        if (const std::optional<MindMapNode> node = currentNode())
            act(*node);
    });
}

// The same rule as onPress(), for menu items, which report through triggered instead of clicked.
template <typename Act>
void NodeActionBar::onItem(QAction* item, Act act) {
    connect(item, &QAction::triggered, this, [this, act] {
        if (const std::optional<MindMapNode> node = currentNode())
            act(*node);
    });
}

void NodeActionBar::build() {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("action_bar_scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the row fill the viewport when there is room, while its minimum size still makes the
    // scroll bar appear when there is not.
    scroll_->setWidgetResizable(true);
    row_ = new QWidget;
    row_->setObjectName(QStringLiteral("action_bar_row"));
    auto* line = new QHBoxLayout(row_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(2);
    // The scroll area takes ownership of the parentless row here. The row's layout has to be in
    // place before this call, or the row would not show.
    scroll_->setWidget(row_);
    // setWidget() switches background filling on for the row, so this must come after it;
    // otherwise the row would cover the painted card.
    row_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    // addButton() appends to the row's layout, so the order of these calls is the order on screen
    // from left to right.
    buildEditButtons();
    line->addWidget(new Divider(row_));
    buildAiMenu();
    buildManualEditsMenu();
    onPress(addButton("action_bar_icons", QStringLiteral("Edit icons"), g::icons),
            [this](const MindMapNode& n) { platform::spawnDetached(editIcons(host_, n)); });
    onPress(addButton("action_bar_properties", QStringLiteral("Properties"), g::properties),
            [this](const MindMapNode& n) { platform::spawnDetached(openPropertiesSheet(host_, n)); });
    QToolButton* deselect = addButton("action_bar_deselect", QStringLiteral("Deselect"), g::deselect);
    // Connected directly and not through onPress(), because it must also work when the selected id
    // no longer leads to a node.
    connect(deselect, &QToolButton::clicked, this, [this] { host_->setSelectedNodeId(std::nullopt); });
    restyle();
}

// Creates a button at the end of the row and records it in buttons_, which is what brings it under
// refresh() and restyle(). The row owns the button; the vector only points to it. The icon is left
// to restyle().
QToolButton* NodeActionBar::addButton(const char* name, const QString& title, char16_t glyph,
                                      bool destructive) {
    auto* b = new QToolButton(row_);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(title);
    b->setAccessibleName(title);
    b->setAutoRaise(true);
    b->setIconSize(QSize(glyphSize, glyphSize));
    b->setProperty("glyph", int(glyph));
    b->setProperty("destructive", destructive);
    b->setCursor(Qt::PointingHandCursor);
    row_->layout()->addWidget(b);
    buttons_.push_back(b);
    return b;
}

void NodeActionBar::buildEditButtons() {
    onPress(addButton("action_bar_rename", QStringLiteral("Rename"), g::rename),
            [this](const MindMapNode& n) { platform::spawnDetached(editNode(host_, n)); });
    onPress(addButton("action_bar_add_child", QStringLiteral("Add child"), g::addChild),
            [this](const MindMapNode& n) { platform::spawnDetached(addChild(host_, n)); });
    onPress(addButton("action_bar_toggle_collapse", QStringLiteral("Collapse"), g::collapse),
            [this](const MindMapNode& n) { toggleCollapse(host_, n); });
    onPress(addButton("action_bar_style", QStringLiteral("Style"), g::style),
            [this](const MindMapNode& n) { platform::spawnDetached(styleNode(host_, n)); });
    onPress(addButton("action_bar_cut", QStringLiteral("Cut"), g::cut),
            [this](const MindMapNode& n) { cutNode(host_, n); });
    // The sheet's nodes are fetched at the press, so the paste is judged against the sheet as it
    // is then.
    onPress(addButton("action_bar_paste", QStringLiteral("Paste"), g::paste),
            [this](const MindMapNode& n) { pasteInto(host_, n, host_->sheetNodes()); });
    onPress(addButton("action_bar_delete", QStringLiteral("Delete"), g::remove, true),
            [this](const MindMapNode& n) { platform::spawnDetached(deleteNode(host_, n)); });
}

void NodeActionBar::buildAiMenu() {
    QToolButton* ai = addButton("action_bar_ai_menu", QStringLiteral("AI actions"), g::aiMenu);
    // The button is the menu's parent because setMenu() does not take ownership.
    auto* aiMenu = new QMenu(ai);
    aiMenu->setObjectName(QStringLiteral("action_bar_ai_items"));
    // The item named "research" opens the extend sheet, while "add_note_ai" opens the research
    // sheet; the object names do not follow the functions they call.
    QAction* extend = glyphMenuItem(aiMenu, "research", g::aiExtend);
    extend->setText(QStringLiteral("Extend with AI"));
    onItem(extend, [this](const MindMapNode& n) { openExtendSheet(host_, n, host_->sheetNodes()); });
    QAction* research = glyphMenuItem(aiMenu, "add_note_ai", g::aiNote);
    research->setText(QStringLiteral("Add note with AI"));
    onItem(research, [this](const MindMapNode& n) { openResearchSheet(host_, n); });
    QAction* chat = glyphMenuItem(aiMenu, "chat", g::aiChat);
    chat->setText(QStringLiteral("Chat about node with AI"));
    onItem(chat, [this](const MindMapNode& n) { openNodeChat(host_, n, host_->sheetNodes()); });
    ai->setMenu(aiMenu);
    // A click opens the menu at once, so the button itself needs no onPress() handler.
    ai->setPopupMode(QToolButton::InstantPopup);
}

void NodeActionBar::buildManualEditsMenu() {
    QToolButton* manual = addButton("node-action-manual-edits-menu", QStringLiteral("Manual edits"), g::note);
    auto* manualMenu = new QMenu(manual);
    manualMenu->setObjectName(QStringLiteral("manual_edits_items"));
    onItem(glyphMenuItem(manualMenu, "manual-edits-note-item", g::note),
           [this](const MindMapNode& n) { platform::spawnDetached(editNote(host_, n)); });
    onItem(glyphMenuItem(manualMenu, "manual-edits-link-item", g::link),
           [this](const MindMapNode& n) { platform::spawnDetached(editLink(host_, n)); });
    onItem(glyphMenuItem(manualMenu, "manual-edits-tags-item", g::tags),
           [this](const MindMapNode& n) { platform::spawnDetached(editTags(host_, n)); });
    onItem(glyphMenuItem(manualMenu, "manual-edits-attributes-item", g::attributes),
           [this](const MindMapNode& n) { platform::spawnDetached(editAttributes(host_, n)); });
    onItem(glyphMenuItem(manualMenu, "manual-edits-details-item", g::details),
           [this](const MindMapNode& n) { platform::spawnDetached(editDetails(host_, n)); });
    // Titles are matched to the items by position, so this list must keep the order in which the
    // items were added above and must not be longer. The first title is only a start value, as
    // refresh() sets the note item's text.
    const QStringList manualTitles{QStringLiteral("Add note manually"), QStringLiteral("Edit link"),
                                   QStringLiteral("Edit tags"), QStringLiteral("Edit attributes"),
                                   QStringLiteral("Edit details")};
    for (int i = 0; i < manualTitles.size(); ++i)
        manualMenu->actions().at(i)->setText(manualTitles.at(i));
    manual->setMenu(manualMenu);
    manual->setPopupMode(QToolButton::InstantPopup);
}

void NodeActionBar::refresh() {
    node_ = currentNode();
    const bool known = node_.has_value();
    // Sets the general state first; the block for a known node below then narrows it. For a
    // selected root, Cut and Delete are enabled here and disabled again there. With no node they
    // stay disabled.
    for (QToolButton* b : buttons_)
        b->setEnabled(known || b->objectName() == QLatin1String("action_bar_deselect"));
    auto* toggle = findChild<QToolButton*>(QStringLiteral("action_bar_toggle_collapse"));
    const bool collapsed = known && node_->collapsed();
    toggle->setToolTip(collapsed ? QStringLiteral("Expand") : QStringLiteral("Collapse"));
    toggle->setAccessibleName(toggle->toolTip());
    // Only the property changes here; the visible icon follows in the restyle() call at the end.
    toggle->setProperty("glyph", int(collapsed ? g::expand : g::collapse));
    if (known) {
        findChild<QToolButton*>(QStringLiteral("action_bar_cut"))->setEnabled(node_->id() != host_->rootNodeId());
        // Deleting the root would leave a sheet with nothing to add a node to.
        findChild<QToolButton*>(QStringLiteral("action_bar_delete"))->setEnabled(node_->id() != host_->rootNodeId());
        // The pending cut is tested first so that, without one, the host is not asked for the
        // sheet's nodes.
        findChild<QToolButton*>(QStringLiteral("action_bar_paste"))
            ->setEnabled(host_->hasPendingCut() && host_->canPasteInto(*node_, host_->sheetNodes()));
    }
    auto* note = findChild<QAction*>(QStringLiteral("manual-edits-note-item"));
    note->setText(known && hasNote(*node_) ? QStringLiteral("Edit note manually") : QStringLiteral("Add note manually"));
    restyle();
}

// Fixes the bar's size from the row's hint. With a row 400 wide, chrome is 12: a view of 500 gives
// min(412, 484) = 412 and no scroll bar, while a view of 300 gives 284, so the row scrolls and the
// bar grows by the scroll bar's height. A view narrower than 16 gives 0, not a negative width.
void NodeActionBar::fitWithin(int viewWidth) {
    row_->adjustSize();
    const QSize row = row_->sizeHint();
    const int chrome = 2 * cardPadding;
    const int width = std::max(0, std::min(row.width() + chrome, viewWidth - 16));
    const bool scrolls = row.width() + chrome > width;
    const int bar = scrolls ? scroll_->horizontalScrollBar()->sizeHint().height() : 0;
    setFixedSize(width, row.height() + chrome + bar);
}

// Redraws the icons from the stored properties, in the current scheme's colours, for the buttons
// and for the items of their menus. The closing update() repaints the card, which reads its
// colours while painting.
void NodeActionBar::restyle() {
    const platform::ColorScheme& s = chromeScheme(this);
    auto iconFor = [&s](const QObject* item) {
        const QColor ink = item->property("destructive").toBool() ? s.error : s.onSurfaceVariant;
        return glyphIcon(char16_t(item->property("glyph").toInt()), ink, glyphSize);
    };
    for (QToolButton* b : buttons_) {
        b->setIcon(iconFor(b));
        if (QMenu* menu = b->menu()) {
            for (QAction* item : menu->actions())
                item->setIcon(iconFor(item));
        }
    }
    update();
}

void NodeActionBar::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The icons are images with their colour already drawn in, so a new palette does not reach
    // them unless they are made again.
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void NodeActionBar::paintEvent(QPaintEvent*) {
    const platform::ColorScheme& s = chromeScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset centres the one-pixel outline on the edge pixels: at a width of 100 the
    // path runs from 0.5 to 99.5 and the stroke covers 0 to 100, so none of it is cut off.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    p.fillPath(card, s.surfaceContainerHigh);
    p.setPen(QPen(s.outlineVariant, 1));
    p.drawPath(card);
}

}  // namespace idealoom
