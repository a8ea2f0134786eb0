/*
 * Carries out the actions on a map node, from renaming and restyling to deleting, and opens the
 * sheets and chat that belong to it. An edit typically asks through a dialog, wraps the answer in
 * a command, pushes that command and reloads the map. The dialog actions are coroutines that take
 * their node by value, so that it lasts through the wait. Before an edit uses the host again it
 * checks a guarded pointer to the host's widget, because the canvas may have gone in the meantime.
 * Cut and paste are passed on to the host.
 */
#include "features/map_view/actions/node_actions.h"

#include <QPointer>
#include <QUuid>
#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "core/logging/logger.h"
#include "core/storage/database_holder.h"
#include "document/commands/batch_command.h"
#include "document/commands/command_stack_provider.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/push_edit.h"
#include "document/commands/reflow_group_command.h"
#include "document/commands/tree_commands.h"
#include "features/editor/editor.h"
#include "features/map_view/actions/node_action_host.h"
#include "features/map_view/actions/node_edit_dialogs.h"
#include "features/map_view/actions/node_text_formats.h"
#include "document/layout/layout_materialiser.h"
#include "document/map_state.h"
#include "features/map_view/ai_sheets/node_extend_sheet.h"
#include "features/map_view/ai_sheets/node_research_sheet.h"
#include "platform/async/detached.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/notice.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "routes/routes.h"

namespace idealoom {
namespace {

platform::OverlayHost* overlayOf(NodeActionHost* host) { return platform::OverlayHost::of(host->hostWidget()); }

// Looked up in the host's own scope, so a host that supplies another scope has its commands work
// on that scope's database.
std::shared_ptr<AppDatabase> databaseOf(NodeActionHost* host) {
    return databaseProvider.in(host->stateScope()).database();
}

// The reload that follows a failed push shows what is stored.
bool push(NodeActionHost* host, const QString& mapId, std::shared_ptr<EditorCommand> command) {
    return pushEdit(host->stateScope(), mapId, std::move(command), host->hostWidget());
}

void reload(NodeActionHost* host, const QString& mapId) { mapDataProvider.in(host->stateScope()).invalidate(mapId); }

// The last steps of every edit: push the command, then reload the map.
void pushAndReload(NodeActionHost* host, const QString& mapId, std::shared_ptr<EditorCommand> command) {
    // The result is dropped because the reload follows either way. deleteNode() calls the two
    // steps itself, since it needs the result between them.
    push(host, mapId, std::move(command));
    reload(host, mapId);
}

}  // namespace

// A note of blanks only counts as none, but markup is not stripped: "  " gives false and "<p></p>"
// gives true. The first test guards the dereference of the optional.
bool hasNote(const MindMapNode& node) { return node.noteHtml() && !node.noteHtml()->trimmed().isEmpty(); }

QCoro::Task<void> editNode(NodeActionHost* host, MindMapNode node) {
    // The text is copied out first; in a single call the node might be moved from before its text
    // was read.
    QString text = node.text();
    co_await renameStartingWith(host, std::move(node), std::move(text));
}

// Opens the rename dialog with the given text, which need not be the node's present one.
QCoro::Task<void> renameStartingWith(NodeActionHost* host, MindMapNode node, QString typed) {
    QPointer<QWidget> alive(host->hostWidget());
    const std::optional<QString> answer = co_await EditNodeDialog::show(overlayOf(host), typed, alive);
    // The answer is compared with the node's text, not with what the dialog started from. For a
    // node "Plan" opened with "P", accepting "P" renames it, while completing it to "Plan" changes
    // nothing.
    if (!answer || !alive || *answer == node.text())
        co_return;
    // The layout is read after the wait, so the command gets the sheet as it is now, whereas node
    // is still the copy taken when the action began.
    pushAndReload(host, node.mapId(),
                  std::make_shared<RenameNodeCommand>(databaseOf(host), node, *answer, host->sheetLayout()));
}

QCoro::Task<void> addChild(NodeActionHost* host, MindMapNode parent) {
    QPointer<QWidget> alive(host->hostWidget());
    const std::optional<QString> answer = co_await EditNodeDialog::show(overlayOf(host), QString(), alive);
    // No answer adds nothing, whereas an empty answer goes on and becomes a child called "New
    // node" below.
    if (!answer || !alive)
        co_return;
    const LocalDateTime now = LocalDateTime::now();
    const MindMapNode child(MindMapNode::Fields{
        .id = QUuid::createUuid().toString(QUuid::WithoutBraces),
        .mapId = parent.mapId(),
        .sheetId = parent.sheetId(),
        .parentId = parent.id(),
        .text = answer->isEmpty() ? QStringLiteral("New node") : *answer,
        .createdAt = now,
        .modifiedAt = now,
    });
    // The position is worked out only now, among the nodes the sheet holds after the dialog has
    // closed, so nodes that arrived meanwhile are taken into account.
    const MindMapNode placed = nodePlacedAmong(child, host->sheetNodes(), host->metrics(), host->rootNodeId());
    pushAndReload(host, parent.mapId(), std::make_shared<AddChildNodeCommand>(databaseOf(host), placed));
}

// A sibling is added as another child of the node's parent. The root, or a node without a parent,
// has no place for one and gets a child instead. If the parent is not on the sheet, nothing
// happens.
QCoro::Task<void> addSibling(NodeActionHost* host, MindMapNode node) {
    const std::optional<QString> parentId = node.parentId();
    if (node.id() == host->rootNodeId() || !parentId) {
        co_await addChild(host, std::move(node));
        co_return;
    }
    for (const MindMapNode& candidate : host->sheetNodes()) {
        if (candidate.id() == *parentId) {
            // addChild() takes its own copy of the parent, and nothing here uses the host after
            // the wait, so no check of the widget is needed.
            co_await addChild(host, candidate);
            co_return;
        }
    }
}

// Pushes either the toggle alone or, when the node has siblings to move, a batch of the toggle and
// a reflow of the group. The toggle goes alone for a node without children, for the root and for
// an empty group.
void toggleCollapse(NodeActionHost* host, const MindMapNode& node) {
    auto toggle = std::make_shared<ToggleCollapseCommand>(databaseOf(host), node);
    const SheetLayout layout = host->sheetLayout();
    const bool hasChildren = std::any_of(layout.nodes.begin(), layout.nodes.end(),
                                         [&](const MindMapNode& n) { return n.parentId() == node.id(); });
    // The root has no sibling group: its children keep their places while hidden, and come back
    // to them.
    if (!hasChildren || node.id() == layout.rootNodeId) {
        pushAndReload(host, node.mapId(), std::move(toggle));
        return;
    }
    // The folded or unfolded subtree changes the room its sibling group needs: the group is
    // placed anew around it in the same history step, so an undo brings both back.
    MindMapNode::Fields fields = node.fields();
    // The reflow has to measure the group as it will be after the toggle, so it gets a copy of the
    // node with the flag flipped: an open node is passed as collapsed. The node itself is left as
    // it was.
    fields.collapsed = !node.collapsed();
    auto reflow = ReflowGroupCommand::afterEdit(databaseOf(host), MindMapNode(std::move(fields)), layout);
    if (reflow->groupSize() == 0) {
        pushAndReload(host, node.mapId(), std::move(toggle));
        return;
    }
    // Must be read before the toggle is moved into the steps, which leaves this pointer null. It
    // gives the batch the same description as a plain toggle.
    const QString label = toggle->description();
    auto steps = std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>();
    // The toggle comes first because the reflow was computed for the state it produces.
    steps->push_back(std::move(toggle));
    steps->push_back(std::move(reflow));
    pushAndReload(host, node.mapId(), std::make_shared<BatchCommand>(std::move(steps), label));
}

void realignChildren(NodeActionHost* host, const MindMapNode& node, const ModelList<MindMapNode>& nodes) {
    // The count is used only in the log line; the command receives the full list and the node's
    // id.
    int children = 0;
    for (const MindMapNode& candidate : nodes) {
        if (candidate.parentId() == node.id())
            ++children;
    }
    log(QStringLiteral("[realign] menu action on %1 (%2 direct children)").arg(node.id()).arg(children));
    pushAndReload(host, node.mapId(),
                  std::make_shared<RealignChildrenCommand>(databaseOf(host), host->metrics(), node.id(), nodes,
                                                           host->rootNodeId()));
    // Both this line and the command's report of what moved are on disk before anything else.
    platform::spawnDetached(flush());
}

void cutNode(NodeActionHost* host, const MindMapNode& node) { host->cutNode(node); }

void pasteInto(NodeActionHost* host, const MindMapNode& target, const ModelList<MindMapNode>& nodes) {
    host->pasteInto(target, nodes);
}

QCoro::Task<void> styleNode(NodeActionHost* host, MindMapNode node) {
    QPointer<QWidget> alive(host->hostWidget());
    const std::optional<NodeStyle> style = co_await StylePanel::show(overlayOf(host), node);
    if (!style || !alive)
        co_return;
    // Only a missing answer stops the edit; a returned style is pushed without comparing it with
    // the node's present one.
    pushAndReload(host, node.mapId(),
                  std::make_shared<RestyleNodeCommand>(databaseOf(host), node, *style, host->sheetLayout()));
}

QCoro::Task<void> editIcons(NodeActionHost* host, MindMapNode node) {
    QPointer<QWidget> alive(host->hostWidget());
    QStringList current;
    for (const QString& icon : node.icons())
        current.append(icon);
    const std::optional<QStringList> chosen = co_await IconPickerDialog::show(overlayOf(host), current);
    // An empty list is a valid answer and is pushed as a node without icons; only a missing answer
    // leaves the icons alone.
    if (!chosen || !alive)
        co_return;
    ModelList<QString> icons(std::vector<QString>(chosen->begin(), chosen->end()));
    pushAndReload(host, node.mapId(),
                  std::make_shared<UpdateIconsCommand>(databaseOf(host), node, std::move(icons), host->sheetLayout()));
}

QCoro::Task<void> openPropertiesSheet(NodeActionHost* host, MindMapNode node, bool focusAiSection) {
    // The holder is looked up by map id and node id together, and the sheet receives a pointer to
    // it, not a copy.
    AiContributionsHolder& contributions =
        aiContributionsForNodeProvider.in(host->stateScope()).get({node.mapId(), node.id()});
    // Its research buttons open the research sheet once the properties sheet has closed.
    QPointer<QWidget> alive(host->hostWidget());
    // Named: a temporary lambda in a co_await expression is destroyed twice by this compiler.
    std::function<void()> research = [host, alive, node] {
        if (alive)
            openResearchSheet(host, node);
    };
    co_await NodePropertiesSheet::show(overlayOf(host), node, focusAiSection, &contributions, research);
}

QCoro::Task<void> editNote(NodeActionHost* host, MindMapNode node) {
    QPointer<QWidget> alive(host->hostWidget());
    // The third argument is true when there is no note yet. It uses the same test as the action
    // bar's label, so a blank note counts as a new one in both places.
    const std::optional<QString> answer =
        co_await EditNoteDialog::show(overlayOf(host), node.noteHtml(), !hasNote(node), alive);
    if (!answer || !alive)
        co_return;
    // Clearing the text removes the note: an empty answer becomes no value instead of an empty
    // string. The test is exact, so blanks are not treated as empty here.
    const std::optional<QString> note = answer->isEmpty() ? std::nullopt : answer;
    pushAndReload(host, node.mapId(),
                  std::make_shared<UpdateNoteCommand>(databaseOf(host), node, note, host->sheetLayout()));
}

QCoro::Task<void> editDetails(NodeActionHost* host, MindMapNode node) {
    QPointer<QWidget> alive(host->hostWidget());
    const std::optional<QString> answer = co_await EditDetailsDialog::show(overlayOf(host), node.detailHtml(), alive);
    if (!answer || !alive)
        co_return;
    // As with the note, an empty answer is passed on as no detail at all.
    const std::optional<QString> detail = answer->isEmpty() ? std::nullopt : answer;
    pushAndReload(host, node.mapId(),
                  std::make_shared<UpdateDetailCommand>(databaseOf(host), node, detail, host->sheetLayout()));
}

QCoro::Task<void> editLink(NodeActionHost* host, MindMapNode node) {
    QPointer<QWidget> alive(host->hostWidget());
    const std::optional<QString> answer =
        co_await EditLinkDialog::show(overlayOf(host), node.link().value_or(QString()), alive);
    if (!answer || !alive)
        co_return;
    // Outer blanks are cut before the test, so " page " is stored as "page" and an answer of
    // blanks only removes the link.
    const QString trimmed = answer->trimmed();
    const std::optional<QString> link = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    pushAndReload(host, node.mapId(),
                  std::make_shared<SetLinkCommand>(databaseOf(host), node, link, host->sheetLayout()));
}

// The tags are edited as one piece of text: formatTagText() writes them out for the dialog and
// parseTagText() reads the answer back, so a change to one format function needs the matching
// change in the other.
QCoro::Task<void> editTags(NodeActionHost* host, MindMapNode node) {
    QPointer<QWidget> alive(host->hostWidget());
    const std::optional<QString> answer =
        co_await EditTagsDialog::show(overlayOf(host), formatTagText(node.tags()), alive);
    if (!answer || !alive)
        co_return;
    // Unlike a rename, the answer is not compared with the old value, so accepting the text
    // unchanged still pushes a command.
    pushAndReload(host, node.mapId(),
                  std::make_shared<UpdateTagsCommand>(databaseOf(host), node, parseTagText(*answer), host->sheetLayout()));
}

QCoro::Task<void> editAttributes(NodeActionHost* host, MindMapNode node) {
    QPointer<QWidget> alive(host->hostWidget());
    const std::optional<QString> answer =
        co_await EditAttributesDialog::show(overlayOf(host), formatAttributeText(node.attributes()), alive);
    if (!answer || !alive)
        co_return;
    // The attributes make the same trip through text as the tags, but this command takes no sheet
    // layout.
    pushAndReload(host, node.mapId(),
                  std::make_shared<UpdateAttributesCommand>(databaseOf(host), node, parseAttributeText(*answer)));
}

QCoro::Task<void> deleteNode(NodeActionHost* host, MindMapNode node) {
    QPointer<QWidget> alive(host->hostWidget());
    const bool agreed = co_await platform::confirm(
        overlayOf(host), QStringLiteral("Delete node?"),
        QStringLiteral("Delete \"") + node.text() + QStringLiteral("\" and all children?"), QStringLiteral("Delete"),
        true);
    if (!agreed || !alive)
        co_return;
    // The selection is cleared only when the push succeeded; after a failure the node remains
    // selected. The reload below runs in both cases.
    if (push(host, node.mapId(), std::make_shared<DeleteNodeCommand>(databaseOf(host), node)))
        host->setSelectedNodeId(std::nullopt);
    reload(host, node.mapId());
}

QCoro::Task<void> openUrl(NodeActionHost* host, QString link) {
    // The overlay is looked up from this widget, so a host without one ends the action here.
    if (!host->hostWidget())
        co_return;
    co_await openNodeLink(overlayOf(host), std::move(link));
}

// Returns at once and lets the sheet run detached. The sheet is built from the node, the caller's
// node list and the current map and sheet id, then passed to open(); no pointer to it is kept
// here.
void openExtendSheet(NodeActionHost* host, const MindMapNode& node, const ModelList<MindMapNode>& nodes) {
    auto* sheet = new NodeExtendSheet(host->stateScope(), node, nodes, host->currentMap(), host->currentSheetId());
    platform::spawnDetached(MapEditSheet::open(overlayOf(host), sheet, host->hostWidget()));
}

void openResearchSheet(NodeActionHost* host, const MindMapNode& node) {
    // Takes the sheet layout where the extend sheet takes the list of nodes. This is also the
    // function that the properties sheet's research callback calls.
    auto* sheet = new NodeResearchSheet(host->stateScope(), node, host->sheetLayout());
    platform::spawnDetached(NodeResearchSheet::open(overlayOf(host), sheet, host->hostWidget()));
}
void openNodeChat(NodeActionHost* host, const MindMapNode& node, const ModelList<MindMapNode>& nodes) {
    platform::Navigator* navigator = platform::Navigator::of(host->hostWidget());
    // Without a navigator around the host's widget there is nowhere to open the chat, so the call
    // does nothing.
    if (!navigator)
        return;
    // The opening describes the map and sheet as they are at this moment, and the nodes are copied
    // into a QList of their own.
    openChatScreen(*navigator, ChatOpening{.mapId = node.mapId(),
                                           .map = host->currentMap(),
                                           .sheetId = host->currentSheetId(),
                                           .node = node,
                                           .nodes = QList<MindMapNode>(nodes.begin(), nodes.end())});
}

}  // namespace idealoom
