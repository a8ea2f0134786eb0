#include "features/ai_chat/requests/map_edit_applier.h"

#include <QHash>
#include <QSet>
#include <QUuid>
#include <unordered_map>

#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/reflow_group_command.h"
#include "document/commands/tree_commands.h"
#include "document/layout/layout_materialiser.h"

namespace idealoom {
namespace {

constexpr int kPreviewLength = 100;

QString shortId(const QString& id) { return id.size() < 8 ? id : id.left(8); }

QString newNodeId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// One edit that resolved.
struct Intent {
    MapEditAction action;
    QString nodeId;  // for addChild the new node
    QString text;
    QString url;
};

// How a node will look once the edits are done, for measuring only. Detail paragraphs are stored
// escaped, as the commands will store them.
struct Grown {
    std::optional<QString> text;
    std::optional<QString> detail;
    bool note = false;
    std::optional<QString> link;
};

QString preview(const QString& text) {
    return text.size() > kPreviewLength ? text.left(kPreviewLength) + QStringLiteral("…") : text;
}

AiContributionsCompanion contribution(const MindMap& map, const QString& modelName, const QString& nodeId,
                                      const LocalDateTime& time, const QString& text, const char* type) {
    AiContributionsCompanion row;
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

std::vector<std::shared_ptr<EditorCommand>> reflows(const std::shared_ptr<AppDatabase>& database,
                                                    const NodeMetrics& metrics, const ModelList<MindMapNode>& nodes,
                                                    const QStringList& changedIds, const QString& rootNodeId) {
    std::vector<std::shared_ptr<EditorCommand>> commands;
    if (changedIds.isEmpty())
        return commands;
    QHash<QString, const MindMapNode*> byId;
    for (const MindMapNode& node : nodes)
        byId.insert(node.id(), &node);

    QStringList groupParents;
    for (const QString& id : changedIds) {
        const MindMapNode* node = byId.value(id);
        if (!node)
            continue;
        const QString parent = node->parentId().value_or(node->id());
        if (!groupParents.contains(parent))
            groupParents.append(parent);
    }
    const QSet<QString> parentSet(groupParents.begin(), groupParents.end());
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
        if (!reflow->group().empty())
            commands.push_back(std::move(reflow));
    }
    return commands;
}

}  // namespace

QString MapEditApplier::unwrapModelId(const QString& text) {
    static constexpr std::pair<char16_t, char16_t> pairs[] = {{u'[', u']'}, {u'(', u')'}, {u'<', u'>'},
                                                              {u'"', u'"'}, {u'\'', u'\''}, {u'`', u'`'}};
    QString id = text.trimmed();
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
    if (rootNodeId.isEmpty() && !map.sheets().empty())
        rootNodeId = map.sheets().front().rootNodeId();

    QHash<QString, QString> index;
    std::unordered_map<QString, MindMapNode> nodesById;
    index.reserve(qsizetype(sheetNodes.size() * 2 + edits.size() * 4));
    for (const MindMapNode& node : sheetNodes) {
        index.insert(node.id(), node.id());
        index.insert(shortId(node.id()), node.id());
        nodesById.emplace(node.id(), node);
    }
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
        if (const auto it = index.constFind(*reference); it != index.constEnd())
            return *it;
        const QString cleaned = unwrapModelId(*reference);
        if (const auto it = index.constFind(cleaned); it != index.constEnd())
            return *it;
        if (const auto it = index.constFind(shortId(cleaned)); it != index.constEnd())
            return *it;
        return std::nullopt;
    };

    MapEditApplyResult result;
    std::vector<Intent> intents;
    QStringList created;
    QSet<QString> createdSet;
    std::unordered_map<QString, Grown> grown;
    QStringList grownOrder;
    QSet<QString> touched;
    const auto touch = [&](const QString& id) {
        if (!touched.contains(id)) {
            touched.insert(id);
            result.touchedIds.append(id);
        }
    };
    const auto grownOf = [&](const QString& id) -> Grown& {
        auto [it, inserted] = grown.try_emplace(id);
        if (inserted)
            grownOrder.append(id);
        return it->second;
    };
    int droppedRootDeletes = 0;

    for (const MapEdit& edit : edits) {
        switch (edit.action) {
        case MapEditAction::addChild: {
            const std::optional<QString> resolved = resolve(edit.parentId);
            const std::optional<QString> parent = resolved ? resolved : fallback;
            if (!parent || !edit.text)
                break;
            const QString id = newNodeId();
            nodesById.emplace(id, MindMapNode({.id = id,
                                               .mapId = map.id(),
                                               .sheetId = sheetId,
                                               .parentId = *parent,
                                               .text = *edit.text,
                                               .createdAt = now,
                                               .modifiedAt = now}));
            index.insert(id, id);
            index.insert(shortId(id), id);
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
            const std::optional<QString> target = resolve(edit.nodeId);
            if (!target || !edit.text)
                break;
            intents.push_back({MapEditAction::renameNode, *target, *edit.text, {}});
            grownOf(*target).text = *edit.text;
            break;
        }
        case MapEditAction::deleteNode: {
            const std::optional<QString> target = resolve(edit.nodeId);
            if (!target)
                break;
            // Deleting the root would empty the sheet, and no later step could bring it back.
            if (*target == rootNodeId) {
                ++droppedRootDeletes;
                break;
            }
            intents.push_back({MapEditAction::deleteNode, *target, {}, {}});
            break;
        }
        case MapEditAction::appendDetail:
        case MapEditAction::appendNote:
        case MapEditAction::setLink: {
            const std::optional<QString> resolved = resolve(edit.nodeId);
            const std::optional<QString> target = resolved ? resolved : fallback;
            if (!target)
                break;
            Grown& record = grownOf(*target);
            if (edit.action == MapEditAction::appendDetail) {
                const QString text = edit.text.value_or(QString());
                intents.push_back({edit.action, *target, text, {}});
                record.detail = appendedParagraph(record.detail, text);
                result.contributions.push_back(contribution(map, modelName, *target, now, text, "detail"));
            } else if (edit.action == MapEditAction::appendNote) {
                const QString text = edit.text.value_or(QString());
                intents.push_back({edit.action, *target, text, {}});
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
    if (droppedRootDeletes > 0)
        log(QStringLiteral("[edits] dropped %1 deleteNode edit(s) of the sheet's root").arg(droppedRootDeletes));

    QSet<QString> badged = metrics.aiBadgedNodeIds();
    badged.unite(touched);
    const NodeMetrics measuring = metrics.withAiBadges(std::move(badged));

    const auto grownVersion = [&](const MindMapNode& node) {
        const auto it = grown.find(node.id());
        return it == grown.end() ? node : grownCopy(node, it->second);
    };
    std::vector<MindMapNode> grownNodes;
    grownNodes.reserve(sheetNodes.size() + std::size_t(created.size()));
    for (const MindMapNode& node : sheetNodes)
        grownNodes.push_back(grownVersion(node));
    const std::size_t firstCreated = grownNodes.size();
    for (const QString& id : created)
        grownNodes.push_back(grownVersion(nodesById.at(id)));

    if (!created.isEmpty()) {
        const ModelList<MindMapNode> placed =
            placeUnpositionedNodes(ModelList<MindMapNode>(grownNodes), rootNodeId, measuring);
        for (const MindMapNode& node : placed) {
            if (!createdSet.contains(node.id()))
                continue;
            MindMapNode& own = nodesById.at(node.id());
            own = own.copyWith({.positionX = node.positionX(), .positionY = node.positionY()});
        }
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
        if (at == current.end())
            at = current.emplace(intent.nodeId, nodesById.at(intent.nodeId)).first;
        MindMapNode& node = at->second;
        switch (intent.action) {
        case MapEditAction::addChild:
            result.commands.push_back(std::make_shared<AddChildNodeCommand>(database, node));
            break;
        case MapEditAction::renameNode:
            result.commands.push_back(std::make_shared<RenameNodeCommand>(database, node, intent.text));
            node = node.copyWith({.text = intent.text});
            break;
        case MapEditAction::deleteNode:
            result.commands.push_back(std::make_shared<DeleteNodeCommand>(database, node));
            break;
        case MapEditAction::appendDetail:
            result.commands.push_back(std::make_shared<AppendDetailCommand>(database, node, intent.text));
            node = node.copyWith({.detailHtml = appendedParagraph(node.detailHtml(), intent.text)});
            break;
        case MapEditAction::appendNote:
            result.commands.push_back(std::make_shared<AppendNoteCommand>(database, node, intent.text));
            node = node.copyWith({.noteHtml = appendedParagraph(node.noteHtml(), intent.text)});
            break;
        case MapEditAction::setLink:
            result.commands.push_back(std::make_shared<SetLinkCommand>(database, node, intent.url));
            node = node.copyWith({.link = intent.url});
            break;
        }
    }

    QStringList changed;
    for (const QString& id : grownOrder) {
        if (!createdSet.contains(id))
            changed.append(id);
    }
    for (auto& reflow : reflows(database, measuring, ModelList<MindMapNode>(std::move(grownNodes)), changed, rootNodeId))
        result.commands.push_back(std::move(reflow));
    return result;
}

}  // namespace idealoom
