/*
 * Builds the popup menu of one node and carries out the entry picked from it. An entry's object
 * name is the link between the two halves: the builder sets it, the triggered signal stores it,
 * and after the menu has gone the dispatcher compares it to choose a node action. The showing
 * coroutine holds its own copies of the node and the list, so the action works on what the menu
 * was opened with. A zero-interval timer brings every way of closing the menu to one point of
 * resumption.
 */
#include "features/map_view/actions/node_context_menu.h"

#include <QMenu>
#include <QPointer>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <memory>

#include "widgets/dialog_chrome_style.h"
#include "features/map_view/actions/node_action_glyphs.h"
#include "features/map_view/actions/node_action_host.h"
#include "features/map_view/actions/node_actions.h"
#include "features/map_view/actions/node_shortcuts.h"
#include "platform/async/signal_wait.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {
namespace {

constexpr int menuGlyphSize = 18;

// A menu whose destructive entries draw their title in the error colour, like their icon: the
// style sheet colours menu items only by state, so they are drawn as the state no other entry
// of this menu takes, the default item.
class NodeContextMenu : public QMenu {
public:
    // The error colour is read once, at construction. That suffices because a new menu is built
    // for each opening.
    explicit NodeContextMenu(QWidget* parent) : QMenu(parent) {
        setStyleSheet(QStringLiteral("QMenu::item:default { color: %1; }").arg(chromeScheme(this).error.name()));
    }

protected:
    // Runs for each entry as it is drawn or measured. The base call must come first, since it
    // fills in the option that is then changed. Entries without the "destructive" property read as
    // false and keep the base result.
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
        QMenu::initStyleOption(option, action);
        if (!action->property("destructive").toBool())
            return;
        option->menuItemType = QStyleOptionMenuItem::DefaultItem;
        // Default items are customarily drawn bold; here the state only selects a colour, so the
        // weight is reset.
        option->font.setBold(false);
    }
};

// Looks for direct children only and stops at the first match; an empty list gives false.
bool hasChildren(const MindMapNode& node, const ModelList<MindMapNode>& nodes) {
    for (const MindMapNode& candidate : nodes) {
        if (candidate.parentId() == node.id())
            return true;
    }
    return false;
}

// Maps an entry's object name to its action. The names must match those set in
// buildNodeContextMenu letter for letter, because an unknown one falls through all branches and
// does nothing. Awaited branches keep this task open until their action ends; the plain calls are
// done when they return.
QCoro::Task<void> run(NodeActionHost* host, QString choice, MindMapNode node, ModelList<MindMapNode> nodes) {
    if (choice == QLatin1String("rename"))
        co_await editNode(host, node);
    else if (choice == QLatin1String("add_child"))
        co_await addChild(host, node);
    else if (choice == QLatin1String("add_sibling"))
        co_await addSibling(host, node);
    else if (choice == QLatin1String("toggle_collapse"))
        toggleCollapse(host, node);
    else if (choice == QLatin1String("realign_children"))
        realignChildren(host, node, nodes);
    else if (choice == QLatin1String("cut"))
        cutNode(host, node);
    else if (choice == QLatin1String("paste"))
        pasteInto(host, node, nodes);
    else if (choice == QLatin1String("style"))
        co_await styleNode(host, node);
    else if (choice == QLatin1String("icons"))
        co_await editIcons(host, node);
    else if (choice == QLatin1String("properties"))
        co_await openPropertiesSheet(host, node);
    else if (choice == QLatin1String("note"))
        co_await editNote(host, node);
    else if (choice == QLatin1String("link"))
        co_await editLink(host, node);
    else if (choice == QLatin1String("tags"))
        co_await editTags(host, node);
    else if (choice == QLatin1String("attributes"))
        co_await editAttributes(host, node);
    else if (choice == QLatin1String("details"))
        co_await editDetails(host, node);
    else if (choice == QLatin1String("ai_extend"))
        openExtendSheet(host, node, nodes);
    else if (choice == QLatin1String("ai_note"))
        openResearchSheet(host, node);
    else if (choice == QLatin1String("ai_chat"))
        openNodeChat(host, node, nodes);
    else if (choice == QLatin1String("delete"))
        co_await deleteNode(host, node);
}

}  // namespace

QMenu* buildNodeContextMenu(NodeActionHost* host, const MindMapNode& node, const ModelList<MindMapNode>& nodes,
                            QWidget* parent) {
    namespace g = node_action_glyphs;
    // Qt's parent ownership applies: the menu dies with `parent` unless it is deleted earlier, as
    // showNodeContextMenu does once it hides.
    auto* menu = new NodeContextMenu(parent);
    menu->setObjectName(QStringLiteral("node_context_menu"));
    const platform::ColorScheme& scheme = chromeScheme(menu);
    auto add = [menu, &scheme](const QString& title, const char* id, char16_t glyph, bool enabled = true) {
        QAction* action = menu->addAction(glyphIcon(glyph, scheme.onSurfaceVariant, menuGlyphSize), title);
        // This name, not the title, is what run() dispatches on, so titles can change freely.
        action->setObjectName(QLatin1String(id));
        action->setEnabled(enabled);
        return action;
    };
    // The entry shows the canvas's key for it; pressed while the menu is open it chooses the entry.
    auto key = [](QAction* action, const QKeySequence& sequence) {
        action->setShortcut(sequence);
        // With WidgetShortcut the key works only while the menu itself has focus, so this action
        // does not compete with the canvas for the same key.
        action->setShortcutContext(Qt::WidgetShortcut);
        // Some platforms leave shortcuts out of context menus by default, so showing them is
        // requested explicitly.
        action->setShortcutVisibleInContextMenu(true);
    };
    // The root has no sibling group and stays in the map, so this flag drops "Add sibling", "Cut"
    // and "Delete".
    const bool isRoot = node.id() == host->rootNodeId();
    key(add(QStringLiteral("Rename"), "rename", g::rename), node_shortcuts::rename());
    key(add(QStringLiteral("Add child"), "add_child", g::addChild), node_shortcuts::addChild());
    if (!isRoot)
        key(add(QStringLiteral("Add sibling"), "add_sibling", g::addSibling), node_shortcuts::addSibling());
    // Title and glyph follow the current state, but the identifier is the same both ways, so one
    // branch in run() serves both.
    key(add(node.collapsed() ? QStringLiteral("Expand") : QStringLiteral("Collapse"), "toggle_collapse",
            node.collapsed() ? g::expand : g::collapse),
        node_shortcuts::toggleCollapse());
    if (hasChildren(node, nodes))
        add(QStringLiteral("Realign children"), "realign_children", g::realign);
    menu->addSeparator();
    if (!isRoot)
        key(add(QStringLiteral("Cut"), "cut", g::cut), node_shortcuts::cut());
    if (host->canPasteInto(node, nodes))
        key(add(QStringLiteral("Paste"), "paste", g::paste), node_shortcuts::paste());
    // For a root that cannot be pasted into, the group above is empty and two separators meet;
    // QMenu collapses adjacent separators by default.
    menu->addSeparator();
    add(QStringLiteral("Style"), "style", g::style);
    add(QStringLiteral("Edit icons"), "icons", g::icons);
    add(QStringLiteral("Properties"), "properties", g::properties);
    menu->addSeparator();
    add(hasNote(node) ? QStringLiteral("Edit note") : QStringLiteral("Add note"), "note", g::note);
    add(QStringLiteral("Edit link"), "link", g::link);
    add(QStringLiteral("Edit tags"), "tags", g::tags);
    add(QStringLiteral("Edit attributes"), "attributes", g::attributes);
    add(QStringLiteral("Edit details"), "details", g::details);
    menu->addSeparator();
    add(QStringLiteral("Extend with AI"), "ai_extend", g::aiExtend);
    add(QStringLiteral("Add note with AI"), "ai_note", g::aiNote);
    add(QStringLiteral("Chat about node with AI"), "ai_chat", g::aiChat);
    // Deleting the root would leave a sheet with nothing to add a node to.
    if (isRoot)
        return menu;
    menu->addSeparator();
    // Added without the `add` helper because its glyph takes the error colour instead of the usual
    // one.
    QAction* remove =
        menu->addAction(glyphIcon(g::remove, scheme.error, menuGlyphSize), QStringLiteral("Delete"));
    remove->setObjectName(QStringLiteral("delete"));
    // Read back by NodeContextMenu::initStyleOption, which then colours the title.
    remove->setProperty("destructive", true);
    key(remove, node_shortcuts::remove());
    return menu;
}

QCoro::Task<void> showNodeContextMenu(NodeActionHost* host, MindMapNode node, ModelList<MindMapNode> nodes,
                                      QPoint globalPos) {
    // The host lives as long as its widget, so a null pointer here after the wait means that
    // `host` must not be used any more.
    QPointer<QWidget> alive(host->hostWidget());
    QPointer<QMenu> menu = buildNodeContextMenu(host, node, nodes, host->hostWidget());
    // Qt hides the menu before it reports the chosen action, so the outcome is read one turn of
    // the event loop after the menu went away.
    auto chosen = std::make_shared<QString>();
    // The coroutine frame owns the timer, and the timer is the context of the connections below,
    // so they end with the coroutine.
    auto decided = std::make_unique<QTimer>();
    decided->setSingleShot(true);
    decided->setInterval(0);
    QTimer* timer = decided.get();
    QObject::connect(menu, &QMenu::triggered, timer, [chosen](QAction* action) { *chosen = action->objectName(); });
    QObject::connect(menu, &QMenu::aboutToHide, timer, [timer, menu] {
        timer->start();
        // Deletion is deferred because the menu is still handling its own hiding and has yet to
        // emit triggered.
        if (menu)
            menu->deleteLater();
    });
    // Covers a menu destroyed without hiding first, for example together with its parent; without
    // it the wait might never end.
    QObject::connect(menu, &QObject::destroyed, timer, [timer] { timer->start(); });
    menu->popup(globalPos);
    co_await platform::nextSignal(timer, &QTimer::timeout);
    // An empty name means that the menu closed without a choice.
    if (chosen->isEmpty() || !alive)
        co_return;
    co_await run(host, *chosen, std::move(node), std::move(nodes));
}

}  // namespace idealoom
