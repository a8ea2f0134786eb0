/*
 * Turns the map edits a model proposes into editor commands without running them. Each edit's node
 * reference is resolved against an index that grows as edits add nodes, and the edit becomes an
 * intent. After the last edit, finish() discards rows and marks of deleted nodes, places the
 * created nodes on a copy of the sheet as it will look, builds the node commands, and adds a
 * reflow for existing nodes that grew. The worker variant runs the same steps on a pool thread and
 * also prepares the commands there.
 */
#include "ai/requests/map_edit_applier.h"

#include <qcoro/qcorofuture.h>
#include <QHash>
#include <QSet>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <unordered_map>

#include "core/logging/logger.h"
#include "core/util/rich_html.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/reflow_group_command.h"
#include "document/commands/tree_commands.h"
#include "document/layout/layout_materialiser.h"
#include "document/layout/worker_font.h"

namespace idealoom {
namespace {

constexpr int kPreviewLength = 100;

// Serves as a second key in the index, so a reference cut to its first eight characters still
// finds its node. A shorter id is its own short form.
QString shortId(const QString& id) { return id.size() < 8 ? id : id.left(8); }

QString newNodeId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// One edit that resolved; the appends of one kind to one node gather in the first one's texts.
struct Intent {
    MapEditAction action;
    QString nodeId;  // for addChild the new node
    QString text;
    QString url;
    QStringList texts{};  // appendDetail, appendNote
};

// How a node will look once the edits are done, for measuring only. Detail paragraphs are stored
// escaped, as the commands will store them.
struct Grown {
    std::optional<QString> text;
    std::optional<QString> detail;
    // Only the presence of a note is recorded; grownCopy puts a fixed paragraph in its place.
    bool note = false;
    std::optional<QString> link;
};

// The sheet's tree as the edits of one batch change it: which nodes hang below which, and which
// are gone with a deleteNode of theirs or of an ancestor.
class WorkingTree {
public:
    void add(const QString& parentId, const QString& id) { children_[parentId].push_back(id); }
    bool removed(const QString& id) const { return removed_.contains(id); }
    const QSet<QString>& removedIds() const { return removed_; }

    // The node and its whole subtree; a part already removed is not walked again.
    void remove(const QString& id) {
        // An explicit stack instead of recursion keeps a deep tree from exhausting the call stack,
        // and the removed set ends the walk even if parent links form a cycle.
        std::vector<QString> stack{id};
        while (!stack.empty()) {
            const QString next = stack.back();
            stack.pop_back();
            if (removed_.contains(next))
                continue;
            removed_.insert(next);
            if (const auto found = children_.constFind(next); found != children_.constEnd())
                stack.insert(stack.end(), found->begin(), found->end());
        }
    }

private:
    QHash<QString, std::vector<QString>> children_;
    QSet<QString> removed_;
};

// Appends one paragraph in place: the grown detail of many appends to one node is built once.
void appendInPlace(std::optional<QString>& html, const QString& text) {
    // The text is escaped, so a less-than sign in it cannot open a tag inside the paragraph.
    if (!html)
        html.emplace();
    *html += QStringLiteral("<p>") + escape(text) + QStringLiteral("</p>");
}

QString preview(const QString& text) {
    // A text of 100 UTF-16 units stays whole; one of 101 is cut to 100 and gains the ellipsis.
    return text.size() > kPreviewLength ? text.left(kPreviewLength) + QStringLiteral("…") : text;
}

AiContributionsCompanion contribution(const MindMap& map, const QString& modelName, const QString& nodeId,
                                      const LocalDateTime& time, const QString& text, const char* type) {
    AiContributionsCompanion row;
    // The row gets a UUID of its own, separate from the id of the node it describes.
    row.id = newNodeId();
    row.nodeId = nodeId;
    row.mapId = map.id();
    row.contributionType = QString::fromLatin1(type);
    row.modelName = modelName;
    row.addedAt = time;
    row.contentPreview = std::optional<QString>(preview(text));
    return row;
}

MindMapNode grownCopy(const MindMapNode& node, const Grown& grown) {
    MindMapNode::Changes changes;
    changes.text = grown.text;
    changes.detailHtml = grown.detail;
    if (grown.note)
        changes.noteHtml = QStringLiteral("<p>note</p>");
    changes.link = grown.link;
    return node.copyWith(changes);
}

// Collects the parents of the changed nodes, drops each parent that lies below another collected
// one, and builds a single command for the rest. Ids that are not among the nodes are skipped.
std::vector<std::shared_ptr<EditorCommand>> reflows(const std::shared_ptr<AppDatabase>& database,
                                                    const NodeMetrics& metrics, const ModelList<MindMapNode>& nodes,
                                                    const QStringList& changedIds, const QString& rootNodeId) {
    std::vector<std::shared_ptr<EditorCommand>> commands;
    if (changedIds.isEmpty())
        return commands;
    // These are pointers into the list passed in, which must not change while the map is in use.
    QHash<QString, const MindMapNode*> byId;
    for (const MindMapNode& node : nodes)
        byId.insert(node.id(), &node);

    QStringList groupParents;
    for (const QString& id : changedIds) {
        const MindMapNode* node = byId.value(id);
        if (!node)
            continue;
        // A node without a parent stands for its own group.
        const QString parent = node->parentId().value_or(node->id());
        if (!groupParents.contains(parent))
            groupParents.append(parent);
    }
    const QSet<QString> parentSet(groupParents.begin(), groupParents.end());
    // Walks up until it meets another collected parent. With root R, child A and grandchild B,
    // changes to A and B collect R and A; A is held by R, so only R is passed to the reflow.
    const auto heldByAncestor = [&](const QString& id) {
        QSet<QString> seen{id};
        const MindMapNode* node = byId.value(id);
        while (node && node->parentId()) {
            const QString parent = *node->parentId();
            if (parentSet.contains(parent))
                return true;
            // Parent links that form a cycle would otherwise keep this walk going forever.
            if (seen.contains(parent))
                return false;
            seen.insert(parent);
            node = byId.value(parent);
        }
        return false;
    };
    QStringList outermost;
    for (const QString& parent : groupParents) {
        if (!heldByAncestor(parent))
            outermost.append(parent);
    }
    // Nothing is left when no changed id was among the nodes, or when collected parents hang below
    // each other in a cycle.
    if (outermost.isEmpty())
        return commands;
    // One reflow for all the groups: one placement of the sheet and one set of positions to store,
    // however many groups a long reply touches. Each group hangs below a parent outside the others.
    const auto sheet = std::make_shared<const SheetPlacement>(nodes, rootNodeId, metrics);
    auto reflow = std::make_shared<ReflowGroupCommand>(database, sheet, outermost);
    if (reflow->groupSize() > 0)
        commands.push_back(std::move(reflow));
    return commands;
}

// One batch of edits as it is read: the sheet as the batch's own edits change it, what each edit
// becomes, and the rows and marks that go with it. Read every edit in order, then finish once.
class EditBatch {
public:
    // The map, metrics, model name and sheet id are kept by reference, so the caller's objects
    // have to live until finish() has returned.
    EditBatch(std::shared_ptr<AppDatabase> database, const MindMap& map, const NodeMetrics& metrics,
              const QString& modelName, const QString& sheetId, qsizetype editCount)
        : database_(std::move(database)),
          map_(map),
          metrics_(metrics),
          modelName_(modelName),
          sheetId_(sheetId),
          now_(LocalDateTime::now()),
          sheetNodes_(map.nodesForSheet(sheetId)),
          rootNodeId_(rootOf(map, sheetId)) {
        indexSheet(editCount);
    }

    // Call it before the first read. An id that is not on the sheet leaves the fallback empty, and
    // edits that would have needed it are then counted as unmatched.
    void resolveFallback(const std::optional<QString>& fallbackNodeId) {
        if (!fallbackNodeId)
            return;
        if (const auto it = index_.constFind(*fallbackNodeId); it != index_.constEnd())
            fallback_ = *it;
        else if (const auto shortIt = index_.constFind(shortId(*fallbackNodeId));
                 shortIt != index_.constEnd())
            fallback_ = *shortIt;
    }

    // The order of calls matters: an edit can name a node that an earlier edit created, but not
    // one that an earlier edit deleted.
    void read(const MapEdit& edit) {
        switch (edit.action) {
            case MapEditAction::addChild:
                addChild(edit);
                break;
            case MapEditAction::renameNode:
                renameNode(edit);
                break;
            case MapEditAction::deleteNode:
                deleteNode(edit);
                break;
            case MapEditAction::appendDetail:
                appendDetail(edit);
                break;
            case MapEditAction::appendNote:
                appendNote(edit);
                break;
            case MapEditAction::setLink:
                setLink(edit);
                break;
        }
    }

    // The steps build on each other. forgetDeleted settles the touched ids before
    // metricsWithBadges reads them, grownSheet writes the places of created nodes before
    // pushNodeCommands copies those nodes, and the reflow goes last because it makes room for what
    // the node commands add.
    MapEditApplyResult finish(qsizetype editCount) {
        logDrops(editCount);
        forgetDeleted();
        const NodeMetrics measuring = metricsWithBadges();
        std::vector<MindMapNode> grownNodes = grownSheet(measuring);
        pushNodeCommands();
        const QStringList changed = changedIds();
        for (auto& reflow : reflows(database_, measuring, ModelList<MindMapNode>(std::move(grownNodes)),
                                    changed, rootNodeId_))
            result_.commands.push_back(std::move(reflow));
        return std::move(result_);
    }

private:
    static QString rootOf(const MindMap& map, const QString& sheetId) {
        for (const Sheet& sheet : map.sheets()) {
            if (sheet.id() == sheetId)
                return sheet.rootNodeId();
        }
        // An unknown sheet id falls back to the root of the first sheet, and a map without sheets
        // gives an empty id.
        return map.sheets().empty() ? QString() : map.sheets().front().rootNodeId();
    }

    void indexSheet(qsizetype editCount) {
        // Two keys for each node of the sheet, and up to four for an edit: addChild inserts the
        // full id, the short id, and the temporary id both as sent and unwrapped.
        index_.reserve(qsizetype(sheetNodes_.size() * 2 + editCount * 4));
        for (const MindMapNode& node : sheetNodes_) {
            index_.insert(node.id(), node.id());
            index_.insert(shortId(node.id()), node.id());
            nodesById_.emplace(node.id(), node);
            if (node.parentId())
                tree_.add(*node.parentId(), node.id());
        }
    }

    // Tries the reference as given, then without its wrapping, then by its first eight characters.
    // For example, "[1a2b3c4d]" misses at first, unwraps to 1a2b3c4d and matches the short key of
    // the node whose id begins that way.
    std::optional<QString> resolve(const std::optional<QString>& reference) const {
        if (!reference)
            return std::nullopt;
        if (const auto it = index_.constFind(*reference); it != index_.constEnd())
            return *it;
        const QString cleaned = MapEditApplier::unwrapModelId(*reference);
        if (const auto it = index_.constFind(cleaned); it != index_.constEnd())
            return *it;
        if (const auto it = index_.constFind(shortId(cleaned)); it != index_.constEnd())
            return *it;
        return std::nullopt;
    }

    // A target is usable while no earlier edit of the batch has deleted it.
    bool usable(const std::optional<QString>& id) const { return id && !tree_.removed(*id); }

    // The node an append or a link goes to: the named one, else the fallback; none once deleted.
    std::optional<QString> contentTarget(const MapEdit& edit) {
        const std::optional<QString> resolved = resolve(edit.nodeId);
        // The fallback stands in only for a reference that resolves to nothing. A reference to a
        // deleted node is not diverted to it but counted as unmatched.
        const std::optional<QString> target = resolved ? resolved : fallback_;
        if (usable(target))
            return target;
        ++result_.unmatched;
        return std::nullopt;
    }

    // The set answers the lookup and the list keeps the order of first touch, so both have to
    // change together.
    void touch(const QString& id) {
        if (touched_.contains(id))
            return;
        touched_.insert(id);
        touchedOrder_.append(id);
    }

    // Creates the record on first use and notes its order. The returned reference stays valid
    // while other records are added, because an unordered_map does not move its elements.
    Grown& grownOf(const QString& id) {
        auto [it, inserted] = grown_.try_emplace(id);
        if (inserted)
            grownOrder_.append(id);
        return it->second;
    }

    // Gathers the append into the node's earlier command of its kind, or starts that command.
    void appendIntent(QHash<QString, std::size_t>& of, MapEditAction action, const QString& target,
                      const QString& text) {
        // The position in the vector is stored rather than a pointer, since the vector may move
        // its elements as it grows. Two details for one node with a rename between them become one
        // intent with two texts, at the place of the first.
        if (const auto found = of.constFind(target); found != of.constEnd()) {
            intents_[*found].texts.append(text);
            return;
        }
        of.insert(target, intents_.size());
        intents_.push_back({action, target, {}, {}, QStringList{text}});
    }

    void contribute(const QString& nodeId, const QString& text, const char* type) {
        result_.contributions.push_back(contribution(map_, modelName_, nodeId, now_, text, type));
    }

    void addChild(const MapEdit& edit) {
        const std::optional<QString> resolved = resolve(edit.parentId);
        const std::optional<QString> parent = resolved ? resolved : fallback_;
        // A missing text drops the edit, while an empty one is accepted and makes a node without
        // text.
        if (!usable(parent) || !edit.text) {
            ++result_.unmatched;
            return;
        }
        const QString id = newNodeId();
        // The node has no position yet; placeCreated fills it in before the command is built.
        nodesById_.emplace(id, MindMapNode({.id = id,
                                            .mapId = map_.id(),
                                            .sheetId = sheetId_,
                                            .parentId = *parent,
                                            .text = *edit.text,
                                            .createdAt = now_,
                                            .modifiedAt = now_}));
        // Entering the new node in the tree and the index at once lets later edits hang children
        // below it, change it or delete it.
        tree_.add(*parent, id);
        index_.insert(id, id);
        index_.insert(shortId(id), id);
        if (edit.tempId && !edit.tempId->isEmpty()) {
            // Both spellings are needed because resolve compares the raw reference first and then
            // the unwrapped one. After a temporary id "[n1]", the references "[n1]", "n1" and
            // "(n1)" all find the node.
            index_.insert(*edit.tempId, id);
            index_.insert(MapEditApplier::unwrapModelId(*edit.tempId), id);
        }
        created_.append(id);
        createdSet_.insert(id);
        intents_.push_back({MapEditAction::addChild, id, *edit.text, {}});
        contribute(id, *edit.text, "child_node");
        touch(id);
    }

    void renameNode(const MapEdit& edit) {
        // A rename does not use the fallback, which would overwrite the text of a node the edit
        // never named.
        const std::optional<QString> target = resolve(edit.nodeId);
        if (!usable(target) || !edit.text) {
            ++result_.unmatched;
            return;
        }
        intents_.push_back({MapEditAction::renameNode, *target, *edit.text, {}});
        grownOf(*target).text = *edit.text;
    }

    void deleteNode(const MapEdit& edit) {
        // No fallback here either: an unresolved reference must not delete some other node.
        const std::optional<QString> target = resolve(edit.nodeId);
        if (!usable(target)) {
            ++result_.unmatched;
            return;
        }
        // Deleting the root would empty the sheet, and no later step could bring it back.
        if (*target == rootNodeId_) {
            // Counted here and in the unmatched total, so that logDrops can tell the two reasons
            // apart.
            ++droppedRootDeletes_;
            ++result_.unmatched;
            return;
        }
        intents_.push_back({MapEditAction::deleteNode, *target, {}, {}});
        // The intent names only the node itself, but the whole subtree is marked, so later edits
        // aimed at a descendant are refused as well.
        tree_.remove(*target);
    }

    void appendDetail(const MapEdit& edit) {
        const std::optional<QString> target = contentTarget(edit);
        if (!target)
            return;
        Grown& record = grownOf(*target);
        // A missing text counts as an empty one and still adds a paragraph.
        const QString text = edit.text.value_or(QString());
        appendIntent(detailIntentOf_, edit.action, *target, text);
        appendInPlace(record.detail, text);
        contribute(*target, text, "detail");
        touch(*target);
    }

    void appendNote(const MapEdit& edit) {
        const std::optional<QString> target = contentTarget(edit);
        if (!target)
            return;
        Grown& record = grownOf(*target);
        const QString text = edit.text.value_or(QString());
        appendIntent(noteIntentOf_, edit.action, *target, text);
        record.note = true;
        contribute(*target, text, "note");
        touch(*target);
    }

    void setLink(const MapEdit& edit) {
        const std::optional<QString> target = contentTarget(edit);
        if (!target)
            return;
        Grown& record = grownOf(*target);
        const QString url = edit.url.value_or(QString());
        // Unlike appends, each link edit keeps its own command. The record holds the last address,
        // which is also the one the node ends with once the commands have run in order.
        intents_.push_back({edit.action, *target, {}, url});
        record.link = url;
        contribute(*target, url, "link");
        touch(*target);
    }

    void logDrops(qsizetype editCount) const {
        // With five unmatched edits of which two are root deletes, the first message reports three
        // and the second two.
        const int unmatchedElsewhere = result_.unmatched - droppedRootDeletes_;
        if (unmatchedElsewhere > 0)
            log(QStringLiteral(
                    "[edits] %1 of %2 edits named no node of the sheet, or one that an earlier edit deleted")
                    .arg(unmatchedElsewhere)
                    .arg(editCount));
        if (droppedRootDeletes_ > 0)
            log(QStringLiteral("[edits] dropped %1 deleteNode edit(s) of the sheet's root")
                    .arg(droppedRootDeletes_));
    }

    // Answers usefully only after forgetDeleted has filled the deleted ids; before that it is
    // false for every id.
    bool gone(const QString& id) const { return result_.deletedIds.contains(id); }

    // What the batch deletes is not there to receive content, to be marked or to be placed around:
    // rows for it would outlive it.
    void forgetDeleted() {
        // This includes nodes that the batch itself created and then deleted again.
        result_.deletedIds = tree_.removedIds();
        if (!result_.deletedIds.isEmpty()) {
            std::erase_if(result_.contributions,
                          [this](const AiContributionsCompanion& row) { return gone(row.nodeId.value()); });
            touchedOrder_.removeIf([this](const QString& id) { return gone(id); });
            for (const QString& id : result_.deletedIds) touched_.remove(id);
        }
        result_.touchedIds = touchedOrder_;
    }

    NodeMetrics metricsWithBadges() const {
        QSet<QString> badged = metrics_.aiBadgedNodeIds();
        // Nodes that this batch marks are measured as if they already had their badge.
        badged.unite(touched_);
        return metrics_.withAiBadges(std::move(badged));
    }

    MindMapNode grownVersion(const MindMapNode& node) const {
        const auto it = grown_.find(node.id());
        return it == grown_.end() ? node : grownCopy(node, it->second);
    }

    // The sheet as it will look once the batch has run, for measuring; the created nodes get
    // their places here, in the nodes their commands will add.
    std::vector<MindMapNode> grownSheet(const NodeMetrics& measuring) {
        std::vector<MindMapNode> grownNodes;
        grownNodes.reserve(sheetNodes_.size() + std::size_t(created_.size()));
        for (const MindMapNode& node : sheetNodes_) {
            if (!gone(node.id()))
                grownNodes.push_back(grownVersion(node));
        }
        // Nodes of the sheet come first and created ones from this index on; placeCreated relies
        // on that split.
        const std::size_t firstCreated = grownNodes.size();
        // Creation order puts a parent ahead of its children, since an edit can only name a node
        // that is already in the index.
        for (const QString& id : created_) {
            if (!gone(id))
                grownNodes.push_back(grownVersion(nodesById_.at(id)));
        }
        if (grownNodes.size() > firstCreated)
            placeCreated(grownNodes, firstCreated, measuring);
        return grownNodes;
    }

    void placeCreated(std::vector<MindMapNode>& grownNodes, std::size_t firstCreated,
                      const NodeMetrics& measuring) {
        const ModelList<MindMapNode> placed =
            placeUnpositionedNodes(ModelList<MindMapNode>(grownNodes), rootNodeId_, measuring);
        for (const MindMapNode& node : placed) {
            // Only created nodes take their place from the result; the sheet's existing nodes are
            // not changed here.
            if (!createdSet_.contains(node.id()))
                continue;
            MindMapNode& own = nodesById_.at(node.id());
            // The place goes into nodesById_ because pushNodeCommands takes the node for its add
            // command from there.
            own = own.copyWith({.positionX = node.positionX(), .positionY = node.positionY()});
        }
        // A grown copy may already carry a later rename or appended content, so only the position
        // is copied into it.
        for (std::size_t i = firstCreated; i < grownNodes.size(); ++i) {
            const MindMapNode& own = nodesById_.at(grownNodes[i].id());
            if (own.positionX())
                grownNodes[i] = grownNodes[i].copyWith({.positionX = own.positionX(), .positionY = own.positionY()});
        }
    }

    // Each command builds on the node as the commands before it leave it.
    void pushNodeCommands() {
        // Holds a running copy of each node. When a node named Plan is renamed to Draft and then
        // to Final, the first command gets the node with Plan and the second the node with Draft.
        std::unordered_map<QString, MindMapNode> current;
        for (const Intent& intent : intents_) {
            auto at = current.find(intent.nodeId);
            // The lookup by at() cannot miss: every intent's id belongs to a node of the sheet or
            // to a created one, and nodesById_ holds both.
            if (at == current.end())
                at = current.emplace(intent.nodeId, nodesById_.at(intent.nodeId)).first;
            result_.commands.push_back(commandFor(intent, at->second));
        }
    }

    std::shared_ptr<EditorCommand> commandFor(const Intent& intent, MindMapNode& node) const {
        std::shared_ptr<EditorCommand> command;
        switch (intent.action) {
            case MapEditAction::addChild:
                return std::make_shared<AddChildNodeCommand>(database_, node);
            case MapEditAction::renameNode:
                // The command is built before the node is updated, because it has to receive the
                // state it starts from; the update is for the next intent on the same node.
                command = std::make_shared<RenameNodeCommand>(database_, node, intent.text);
                node = node.copyWith({.text = intent.text});
                return command;
            case MapEditAction::deleteNode:
                return std::make_shared<DeleteNodeCommand>(database_, node);
            case MapEditAction::appendDetail:
                command = std::make_shared<AppendDetailCommand>(database_, node, intent.texts);
                node = node.copyWith({.detailHtml = appendedParagraphs(node.detailHtml(), intent.texts)});
                return command;
            case MapEditAction::appendNote:
                command = std::make_shared<AppendNoteCommand>(database_, node, intent.texts);
                node = node.copyWith({.noteHtml = appendedParagraphs(node.noteHtml(), intent.texts)});
                return command;
            case MapEditAction::setLink:
                command = std::make_shared<SetLinkCommand>(database_, node, intent.url);
                node = node.copyWith({.link = intent.url});
                return command;
        }
        // Each case above returns, so only a value that names no action gets here, and it yields a
        // null command.
        return command;
    }

    // The existing nodes whose content grew: their groups are re-placed around them.
    QStringList changedIds() const {
        QStringList changed;
        for (const QString& id : grownOrder_) {
            // Created nodes may have a record too, but placeCreated has already placed them with
            // their content.
            if (!createdSet_.contains(id) && !gone(id))
                changed.append(id);
        }
        return changed;
    }

    std::shared_ptr<AppDatabase> database_;
    const MindMap& map_;
    const NodeMetrics& metrics_;
    const QString& modelName_;
    const QString& sheetId_;
    // Read once, so that all created nodes and contribution rows of a batch carry the same time.
    const LocalDateTime now_;
    const ModelList<MindMapNode> sheetNodes_;
    const QString rootNodeId_;

    // Maps full, short and temporary spellings to the full id. Deleted nodes stay in it; usable()
    // is what refuses them.
    QHash<QString, QString> index_;
    // Existing nodes as they were before the batch, and created ones with their first text and,
    // after grownSheet, their place. Later edits are kept in grown_ and intents_ instead.
    std::unordered_map<QString, MindMapNode> nodesById_;
    WorkingTree tree_;
    std::optional<QString> fallback_;

    MapEditApplyResult result_;
    std::vector<Intent> intents_;
    // Node id to the position of its gathering intent. There is one map for notes and one for
    // details, so the two kinds never mix.
    QHash<QString, std::size_t> noteIntentOf_;
    QHash<QString, std::size_t> detailIntentOf_;
    QStringList created_;
    QSet<QString> createdSet_;
    std::unordered_map<QString, Grown> grown_;
    QStringList grownOrder_;
    QStringList touchedOrder_;
    QSet<QString> touched_;
    int droppedRootDeletes_ = 0;
};

}  // namespace

// Peels matching pairs layer by layer with the blanks around them: a quoted id inside square
// brackets loses the brackets first, then the quotes. A pair that does not match, as in "[n1)",
// stays, and "[]" gives an empty string.
QString MapEditApplier::unwrapModelId(const QString& text) {
    static constexpr std::pair<char16_t, char16_t> pairs[] = {{u'[', u']'}, {u'(', u')'},   {u'<', u'>'},
                                                              {u'"', u'"'}, {u'\'', u'\''}, {u'`', u'`'}};
    QString id = text.trimmed();
    // At least two characters are needed, or a lone quote would count as both the opening and the
    // closing one.
    while (id.size() >= 2) {
        bool unwrapped = false;
        for (const auto& [opening, closing] : pairs) {
            if (id.front() == QChar(opening) && id.back() == QChar(closing)) {
                id = id.mid(1, id.size() - 2).trimmed();
                unwrapped = true;
                break;
            }
        }
        if (!unwrapped)
            break;
    }
    return id;
}

MapEditApplyResult MapEditApplier::buildCommands(std::shared_ptr<AppDatabase> database,
                                                 const MapEditList& edits, const MindMap& map,
                                                 const NodeMetrics& metrics, const QString& modelName,
                                                 const QString& sheetId,
                                                 const std::optional<QString>& fallbackNodeId) {
    EditBatch batch(std::move(database), map, metrics, modelName, sheetId, edits.size());
    batch.resolveFallback(fallbackNodeId);
    for (const MapEdit& edit : edits) batch.read(edit);
    return batch.finish(edits.size());
}

// The metrics reference is read only before the first co_await, while the captures are built, so
// the caller's object need not live until the task ends.
QCoro::Task<MapEditApplyResult> MapEditApplier::buildCommandsOnWorker(std::shared_ptr<AppDatabase> database,
                                                                      MapEditList edits, MindMap map,
                                                                      const NodeMetrics& metrics,
                                                                      QString modelName, QString sheetId,
                                                                      std::optional<QString> fallbackNodeId) {
    struct Built {
        // When failure is set, the result is not used.
        MapEditApplyResult result;
        std::exception_ptr failure;
    };
    // Only values cross: the worker measures with its own copy of the font, and the database is
    // held, never used, until the commands run back on this thread.
    QFuture<Built> building = QtConcurrent::run(
        [database = std::move(database), edits = std::move(edits), map = std::move(map),
         font = fontOfItsOwn(metrics.baseFont()), badged = metrics.aiBadgedNodeIds(),
         painted = metrics.measuredSizes(), modelName = std::move(modelName), sheetId = std::move(sheetId),
         fallbackNodeId = std::move(fallbackNodeId)]() mutable {
            Built built;
            try {
                const NodeMetrics own(std::move(font), std::move(badged), std::move(painted));
                built.result = buildCommands(database, edits, map, own, modelName, sheetId, fallbackNodeId);
                // Their rows and small placements too: what is left for the window is the writing.
                for (const auto& command : built.result.commands) {
                    // A command that matches neither cast is left as it was built.
                    if (auto* row = dynamic_cast<NodeRowCommand*>(command.get()))
                        row->prepareRow();
                    else if (auto* reflow = dynamic_cast<ReflowGroupCommand*>(command.get()))
                        reflow->placeAhead();
                }
            } catch (...) {
                // The exception travels as a value and is thrown again after the wait, so the
                // awaiting caller receives it like one from a direct call.
                built.failure = std::current_exception();
            }
            return built;
        });
    // Waits through a future without a value, so the result stays in place and takeResult can move
    // it out instead of copying it.
    co_await QFuture<void>(building);
    Built built = building.takeResult();
    if (built.failure)
        std::rethrow_exception(built.failure);
    co_return std::move(built.result);
}

}  // namespace idealoom
