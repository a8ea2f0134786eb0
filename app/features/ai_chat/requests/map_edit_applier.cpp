/*
 * Turns a batch of edits from a model into editor commands, without running them. buildCommands
 * walks the edits once, resolving loose node references through an index and recording each
 * accepted change as an Intent, while WorkingTree tracks deletions and Grown the final look of
 * changed nodes. It then drops what was deleted, places new nodes, builds the commands in order
 * and ends with reflows. Order matters: a node must be created before an edit can name it, and is
 * refused once deleted. buildCommandsOnWorker does the same off the calling thread.
 */
#include "features/ai_chat/requests/map_edit_applier.h"

#include <qcoro/qcorofuture.h>
#include <QHash>
#include <QSet>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <unordered_map>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/util/rich_html.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/reflow_group_command.h"
#include "document/commands/tree_commands.h"
#include "document/layout/layout_materialiser.h"
#include "document/layout/worker_font.h"

namespace idealoom {
namespace {

constexpr int kPreviewLength = 100;

// The first eight characters, or the whole id when it is shorter; buildCommands uses it as a
// second key for a node.
QString shortId(const QString& id) { return id.size() < 8 ? id : id.left(8); }

// Without the braces an id starts with eight hex digits, so shortId yields a usable key for new
// nodes too.
QString newNodeId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// One edit that resolved; the appends of one kind to one node gather in the first one's texts.
struct Intent {
    // Decides which fields are filled: text for addChild and renameNode, url for setLink, texts
    // for the two appends, and nodeId alone for deleteNode.
    MapEditAction action;
    QString nodeId;  // for addChild the new node
    QString text;
    QString url;
    QStringList texts{};  // appendDetail, appendNote
};

// How a node will look once the edits are done, for measuring only. Detail paragraphs are stored
// escaped, as the commands will store them.
struct Grown {
    // Unset means that no edit of the batch gave the node a new text; detail and link work the
    // same way.
    std::optional<QString> text;
    std::optional<QString> detail;
    bool note = false;
    std::optional<QString> link;
};

// The sheet's tree as the edits of one batch change it: which nodes hang below which, and which
// are gone with a deleteNode of theirs or of an ancestor.
class WorkingTree {
public:
    // Nodes created by the batch are added as well, so deleting their parent takes them along.
    void add(const QString& parentId, const QString& id) { children_[parentId].push_back(id); }
    bool removed(const QString& id) const { return removed_.contains(id); }
    const QSet<QString>& removedIds() const { return removed_; }

    // The node and its whole subtree; a part already removed is not walked again.
    void remove(const QString& id) {
        // A stack of its own instead of recursion, so a deep tree does not deepen the call stack.
        std::vector<QString> stack{id};
        while (!stack.empty()) {
            const QString next = stack.back();
            stack.pop_back();
            // This also ends the walk if the parent links form a ring.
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
    // The string comes into being with the first append, so an empty optional still means that
    // nothing was appended.
    if (!html)
        html.emplace();
    *html += QStringLiteral("<p>") + escape(text) + QStringLiteral("</p>");
}

// Gives at most 101 characters, 100 and the ellipsis; a text of exactly 100 stays whole.
QString preview(const QString& text) {
    return text.size() > kPreviewLength ? text.left(kPreviewLength) + QStringLiteral("…") : text;
}

AiContributionsCompanion contribution(const MindMap& map, const QString& modelName, const QString& nodeId,
                                      const LocalDateTime& time, const QString& text, const char* type) {
    AiContributionsCompanion row;
    // Each row has its own id, so three appends to one node give three rows even though they share
    // a command.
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
    // A fixed text stands in for the note in this measuring copy; the real paragraphs are in the
    // Intent's texts.
    if (grown.note)
        changes.noteHtml = QStringLiteral("<p>note</p>");
    changes.link = grown.link;
    return node.copyWith(changes);
}

// Makes one reflow for each group of siblings with a changed node, leaving out groups below
// another such group. If the changed nodes have parents p and r, and p hangs below r, only r gets
// a command, as its reflow covers p's group.
std::vector<std::shared_ptr<EditorCommand>> reflows(const std::shared_ptr<AppDatabase>& database,
                                                    const NodeMetrics& metrics, const ModelList<MindMapNode>& nodes,
                                                    const QStringList& changedIds, const QString& rootNodeId) {
    std::vector<std::shared_ptr<EditorCommand>> commands;
    if (changedIds.isEmpty())
        return commands;
    // The pointers lead into nodes, which must stay unchanged while byId is used.
    QHash<QString, const MindMapNode*> byId;
    for (const MindMapNode& node : nodes)
        byId.insert(node.id(), &node);

    QStringList groupParents;
    for (const QString& id : changedIds) {
        const MindMapNode* node = byId.value(id);
        if (!node)
            continue;
        // A root has no parent, so its own id names the group.
        const QString parent = node->parentId().value_or(node->id());
        if (!groupParents.contains(parent))
            groupParents.append(parent);
    }
    const QSet<QString> parentSet(groupParents.begin(), groupParents.end());
    // Climbs from the node's parent to the root and stops at the first ancestor that has a reflow
    // of its own. seen ends the climb if the parent links form a ring.
    const auto heldByAncestor = [&](const QString& id) {
        QSet<QString> seen{id};
        const MindMapNode* node = byId.value(id);
        while (node && node->parentId()) {
            const QString parent = *node->parentId();
            if (parentSet.contains(parent))
                return true;
            if (seen.contains(parent))
                return false;
            seen.insert(parent);
            node = byId.value(parent);
        }
        return false;
    };
    // Every reflow re-places its group on the same final list: index and measure it once.
    const auto sheet = std::make_shared<const SheetPlacement>(nodes, rootNodeId, metrics);
    for (const QString& parent : groupParents) {
        if (heldByAncestor(parent))
            continue;
        auto reflow = std::make_shared<ReflowGroupCommand>(database, sheet, QStringList{parent});
        // A reflow with an empty group would do nothing, so it is left out of the batch.
        if (!reflow->group().empty())
            commands.push_back(std::move(reflow));
    }
    return commands;
}

}  // namespace

// Peels matching brackets and quotes off an id, layer by layer, trimming between them: [ "n1" ]
// becomes "n1" in its quotes and then n1. A mismatched pair such as [n1) stays as it is.
QString MapEditApplier::unwrapModelId(const QString& text) {
    static constexpr std::pair<char16_t, char16_t> pairs[] = {{u'[', u']'}, {u'(', u')'}, {u'<', u'>'},
                                                              {u'"', u'"'}, {u'\'', u'\''}, {u'`', u'`'}};
    QString id = text.trimmed();
    // A single quote mark would count as both ends of a pair, so at least two characters are
    // required. Each pass takes two off, so the loop ends.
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

// Works on copies and leaves map and metrics as they are. Edits that cannot be used are counted in
// unmatched and skipped; they do not fail the batch.
MapEditApplyResult MapEditApplier::buildCommands(std::shared_ptr<AppDatabase> database, const MapEditList& edits,
                                                 const MindMap& map, const NodeMetrics& metrics,
                                                 const QString& modelName, const QString& sheetId,
                                                 const std::optional<QString>& fallbackNodeId) {
    const LocalDateTime now = LocalDateTime::now();
    const ModelList<MindMapNode> sheetNodes = map.nodesForSheet(sheetId);
    QString rootNodeId;
    for (const Sheet& sheet : map.sheets()) {
        if (sheet.id() == sheetId) {
            rootNodeId = sheet.rootNodeId();
            break;
        }
    }
    // An unknown sheetId falls back to the root of the first sheet; with no sheets the id stays
    // empty.
    if (rootNodeId.isEmpty() && !map.sheets().empty())
        rootNodeId = map.sheets().front().rootNodeId();

    QHash<QString, QString> index;
    std::unordered_map<QString, MindMapNode> nodesById;
    WorkingTree tree;
    // Two keys for a sheet node and up to four for an added one: its id, short id, temporary id
    // and the unwrapped form of that. 100 nodes and 10 edits reserve 240.
    index.reserve(qsizetype(sheetNodes.size() * 2 + edits.size() * 4));
    for (const MindMapNode& node : sheetNodes) {
        index.insert(node.id(), node.id());
        index.insert(shortId(node.id()), node.id());
        nodesById.emplace(node.id(), node);
        if (node.parentId())
            tree.add(*node.parentId(), node.id());
    }
    // Resolved before the edits run, so it can only be a node that was on the sheet at the start.
    // If an edit deletes it, usable refuses it from then on.
    std::optional<QString> fallback;
    if (fallbackNodeId) {
        if (const auto it = index.constFind(*fallbackNodeId); it != index.constEnd())
            fallback = *it;
        else if (const auto shortIt = index.constFind(shortId(*fallbackNodeId)); shortIt != index.constEnd())
            fallback = *shortIt;
    }
    const auto resolve = [&index](const std::optional<QString>& reference) -> std::optional<QString> {
        if (!reference)
            return std::nullopt;
        // The reference is tried as given first, so a temporary id that itself has brackets is
        // found before they are stripped.
        if (const auto it = index.constFind(*reference); it != index.constEnd())
            return *it;
        const QString cleaned = unwrapModelId(*reference);
        if (const auto it = index.constFind(cleaned); it != index.constEnd())
            return *it;
        // Last try by the first eight characters, which finds a full id whose later part the model
        // got wrong.
        if (const auto it = index.constFind(shortId(cleaned)); it != index.constEnd())
            return *it;
        return std::nullopt;
    };

    MapEditApplyResult result;
    std::vector<Intent> intents;
    // Positions in intents, not pointers, as a push_back may move the elements.
    QHash<QString, std::size_t> noteIntentOf;
    QHash<QString, std::size_t> detailIntentOf;
    QStringList created;
    QSet<QString> createdSet;
    std::unordered_map<QString, Grown> grown;
    QStringList grownOrder;
    QStringList touchedOrder;
    QSet<QString> touched;
    // Keeps the order of first touch in the list and uses the set for the lookup, so a node edited
    // twice is listed once.
    const auto touch = [&](const QString& id) {
        if (!touched.contains(id)) {
            touched.insert(id);
            touchedOrder.append(id);
        }
    };
    const auto grownOf = [&](const QString& id) -> Grown& {
        // An existing record is kept, so several edits of a node add up. The returned reference
        // stays valid when further records are added, as the map does not move its elements.
        auto [it, inserted] = grown.try_emplace(id);
        if (inserted)
            grownOrder.append(id);
        return it->second;
    };
    // Gathers the append into the node's earlier command of its kind, or starts that command.
    const auto appendIntent = [&](QHash<QString, std::size_t>& of, MapEditAction action,
                                  const QString& target, const QString& text) {
        // The text joins the earlier command's place in the order. Note "a", a rename and note "b"
        // on one node give a single note command with both texts, followed by the rename.
        if (const auto found = of.constFind(target); found != of.constEnd()) {
            intents[*found].texts.append(text);
            return;
        }
        of.insert(target, intents.size());
        intents.push_back({action, target, {}, {}, QStringList{text}});
    };
    // A target is usable while no earlier edit of the batch has deleted it.
    const auto usable = [&tree](const std::optional<QString>& id) { return id && !tree.removed(*id); };
    // Also counted in unmatched, and subtracted again before logging so that the two messages do
    // not report the same edit.
    int droppedRootDeletes = 0;

    for (const MapEdit& edit : edits) {
        switch (edit.action) {
        case MapEditAction::addChild: {
            const std::optional<QString> resolved = resolve(edit.parentId);
            // The fallback serves only a reference that resolved to nothing. A parent that
            // resolved but was deleted earlier is kept here, and usable then refuses the edit.
            const std::optional<QString> parent = resolved ? resolved : fallback;
            if (!usable(parent) || !edit.text) {
                ++result.unmatched;
                break;
            }
            const QString id = newNodeId();
            // Made without a position, which placeUnpositionedNodes supplies once all edits are
            // known.
            nodesById.emplace(id, MindMapNode({.id = id,
                                               .mapId = map.id(),
                                               .sheetId = sheetId,
                                               .parentId = *parent,
                                               .text = *edit.text,
                                               .createdAt = now,
                                               .modifiedAt = now}));
            tree.add(*parent, id);
            index.insert(id, id);
            index.insert(shortId(id), id);
            // Lets later edits name the new node by the model's own id, wrapped or not. If the
            // same temporary id comes twice, it leads to the newer node from then on.
            if (edit.tempId && !edit.tempId->isEmpty()) {
                index.insert(*edit.tempId, id);
                index.insert(unwrapModelId(*edit.tempId), id);
            }
            created.append(id);
            createdSet.insert(id);
            intents.push_back({MapEditAction::addChild, id, *edit.text, {}});
            result.contributions.push_back(contribution(map, modelName, id, now, *edit.text, "child_node"));
            touch(id);
            break;
        }
        case MapEditAction::renameNode: {
            // Renaming and deleting take no fallback: an unresolved reference must not change or
            // remove a node that the edit did not name.
            const std::optional<QString> target = resolve(edit.nodeId);
            if (!usable(target) || !edit.text) {
                ++result.unmatched;
                break;
            }
            intents.push_back({MapEditAction::renameNode, *target, *edit.text, {}});
            // A later rename overwrites this, so measuring uses the last text, while intents keeps
            // each rename.
            grownOf(*target).text = *edit.text;
            break;
        }
        case MapEditAction::deleteNode: {
            const std::optional<QString> target = resolve(edit.nodeId);
            if (!usable(target)) {
                ++result.unmatched;
                break;
            }
            // Deleting the root would empty the sheet, and no later step could bring it back.
            if (*target == rootNodeId) {
                ++droppedRootDeletes;
                ++result.unmatched;
                break;
            }
            intents.push_back({MapEditAction::deleteNode, *target, {}, {}});
            // Marks the whole subtree at once, so later edits of a descendant are refused too.
            tree.remove(*target);
            break;
        }
        case MapEditAction::appendDetail:
        case MapEditAction::appendNote:
        case MapEditAction::setLink: {
            const std::optional<QString> resolved = resolve(edit.nodeId);
            // Content for an unknown node goes to the fallback, if there is one, instead of being
            // lost.
            const std::optional<QString> target = resolved ? resolved : fallback;
            if (!usable(target)) {
                ++result.unmatched;
                break;
            }
            Grown& record = grownOf(*target);
            if (edit.action == MapEditAction::appendDetail) {
                // A missing text counts as an empty paragraph here, unlike in addChild and
                // renameNode, which refuse the edit.
                const QString text = edit.text.value_or(QString());
                appendIntent(detailIntentOf, edit.action, *target, text);
                appendInPlace(record.detail, text);
                result.contributions.push_back(contribution(map, modelName, *target, now, text, "detail"));
            } else if (edit.action == MapEditAction::appendNote) {
                const QString text = edit.text.value_or(QString());
                appendIntent(noteIntentOf, edit.action, *target, text);
                record.note = true;
                result.contributions.push_back(contribution(map, modelName, *target, now, text, "note"));
            } else {
                const QString url = edit.url.value_or(QString());
                intents.push_back({edit.action, *target, {}, url});
                record.link = url;
                result.contributions.push_back(contribution(map, modelName, *target, now, url, "link"));
            }
            touch(*target);
            break;
        }
        }
    }
    const int unmatchedElsewhere = result.unmatched - droppedRootDeletes;
    if (unmatchedElsewhere > 0)
        log(QStringLiteral(
                "[edits] %1 of %2 edits named no node of the sheet, or one that an earlier edit deleted")
                .arg(unmatchedElsewhere)
                .arg(edits.size()));
    if (droppedRootDeletes > 0)
        log(QStringLiteral("[edits] dropped %1 deleteNode edit(s) of the sheet's root").arg(droppedRootDeletes));

    // What the batch deletes is not there to receive content, to be marked or to be placed around:
    // rows for it would outlive it.
    result.deletedIds = tree.removedIds();
    const auto gone = [&result](const QString& id) { return result.deletedIds.contains(id); };
    if (!result.deletedIds.isEmpty()) {
        // An edit accepted before its node was deleted has left a row here, so the rows are
        // filtered once all deletions are known. The intents stay, as their commands run before
        // the delete.
        std::erase_if(result.contributions,
                      [&gone](const AiContributionsCompanion& row) { return gone(row.nodeId.value()); });
        touchedOrder.removeIf(gone);
        for (const QString& id : result.deletedIds) touched.remove(id);
    }
    result.touchedIds = touchedOrder;

    // Nodes that received content will carry the badge, so they are measured with it already;
    // otherwise the placement would use sizes that change once the batch is applied.
    QSet<QString> badged = metrics.aiBadgedNodeIds();
    badged.unite(touched);
    const NodeMetrics measuring = metrics.withAiBadges(std::move(badged));

    const auto grownVersion = [&](const MindMapNode& node) {
        const auto it = grown.find(node.id());
        return it == grown.end() ? node : grownCopy(node, it->second);
    };
    std::vector<MindMapNode> grownNodes;
    grownNodes.reserve(sheetNodes.size() + std::size_t(created.size()));
    for (const MindMapNode& node : sheetNodes) {
        if (!gone(node.id()))
            grownNodes.push_back(grownVersion(node));
    }
    // Splits the list into sheet nodes and created ones. With 10 sheet nodes, 2 of them deleted,
    // and 3 created, it is 8 and the list holds 11.
    const std::size_t firstCreated = grownNodes.size();
    for (const QString& id : created) {
        if (!gone(id))
            grownNodes.push_back(grownVersion(nodesById.at(id)));
    }

    // Without new nodes there is nothing to place, and the costly pass over the sheet is skipped.
    if (grownNodes.size() > firstCreated) {
        const ModelList<MindMapNode> placed =
            placeUnpositionedNodes(ModelList<MindMapNode>(grownNodes), rootNodeId, measuring);
        for (const MindMapNode& node : placed) {
            // Only the positions of new nodes are taken over; moving existing ones is left to the
            // reflow commands.
            if (!createdSet.contains(node.id()))
                continue;
            // Stored in nodesById, from which the add command is built. Only the position is
            // taken: the text stays the one first given, as a rename follows as a command of its
            // own.
            MindMapNode& own = nodesById.at(node.id());
            own = own.copyWith({.positionX = node.positionX(), .positionY = node.positionY()});
        }
        // The reflows measure grownNodes, so the positions must be copied there too, or the new
        // nodes would still count as unplaced.
        for (std::size_t i = firstCreated; i < grownNodes.size(); ++i) {
            const MindMapNode& own = nodesById.at(grownNodes[i].id());
            if (own.positionX())
                grownNodes[i] = grownNodes[i].copyWith({.positionX = own.positionX(), .positionY = own.positionY()});
        }
    }

    // Each command builds on the node as the commands before it leave it.
    std::unordered_map<QString, MindMapNode> current;
    for (const Intent& intent : intents) {
        auto at = current.find(intent.nodeId);
        // Starts from the node before the batch, not from its grown version, which already holds
        // the outcome of all edits.
        if (at == current.end())
            at = current.emplace(intent.nodeId, nodesById.at(intent.nodeId)).first;
        MindMapNode& node = at->second;
        switch (intent.action) {
        case MapEditAction::addChild:
            result.commands.push_back(std::make_shared<AddChildNodeCommand>(database, node));
            break;
        case MapEditAction::renameNode:
            result.commands.push_back(std::make_shared<RenameNodeCommand>(database, node, intent.text));
            // The copy in current moves on with each change, so a later command for this node
            // starts from the new text.
            node = node.copyWith({.text = intent.text});
            break;
        case MapEditAction::deleteNode:
            result.commands.push_back(std::make_shared<DeleteNodeCommand>(database, node));
            break;
        case MapEditAction::appendDetail:
            result.commands.push_back(std::make_shared<AppendDetailCommand>(database, node, intent.texts));
            // All gathered texts are applied at once, just as the command does, including those of
            // appends further down in the batch.
            node = node.copyWith({.detailHtml = appendedParagraphs(node.detailHtml(), intent.texts)});
            break;
        case MapEditAction::appendNote:
            result.commands.push_back(std::make_shared<AppendNoteCommand>(database, node, intent.texts));
            node = node.copyWith({.noteHtml = appendedParagraphs(node.noteHtml(), intent.texts)});
            break;
        case MapEditAction::setLink:
            result.commands.push_back(std::make_shared<SetLinkCommand>(database, node, intent.url));
            node = node.copyWith({.link = intent.url});
            break;
        }
    }

    // New nodes are placed already and deleted ones are gone, so only existing nodes that may have
    // changed in size call for a reflow.
    QStringList changed;
    for (const QString& id : grownOrder) {
        if (!createdSet.contains(id) && !gone(id))
            changed.append(id);
    }
    // The reflows come last, as they were worked out on the sheet with all edits applied.
    // grownNodes is moved from here and not used again.
    for (auto& reflow : reflows(database, measuring, ModelList<MindMapNode>(std::move(grownNodes)), changed, rootNodeId))
        result.commands.push_back(std::move(reflow));
    return result;
}

// metrics is a reference but is read only before the wait, while the lambda is set up; the other
// arguments are values and live in the coroutine's frame.
QCoro::Task<MapEditApplyResult> MapEditApplier::buildCommandsOnWorker(std::shared_ptr<AppDatabase> database,
                                                                      MapEditList edits, MindMap map,
                                                                      const NodeMetrics& metrics,
                                                                      QString modelName, QString sheetId,
                                                                      std::optional<QString> fallbackNodeId) {
    // Carries the failure as a value, since QtConcurrent passes on only exceptions derived from
    // QException with their own type.
    struct Built {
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
                // Built on the worker from copied parts, so both threads do not measure with the
                // same object.
                const NodeMetrics own(std::move(font), std::move(badged), std::move(painted));
                built.result = buildCommands(database, edits, map, own, modelName, sheetId, fallbackNodeId);
            } catch (...) {
                built.failure = std::current_exception();
            }
            return built;
        });
    // Waits on a void view of the future, which leaves the result in place so that takeResult can
    // move it out instead of copying it.
    co_await QFuture<void>(building);
    Built built = building.takeResult();
    if (built.failure)
        std::rethrow_exception(built.failure);
    // A member of a local is not moved on its own, so without std::move the whole result would be
    // copied.
    co_return std::move(built.result);
}

}  // namespace idealoom
