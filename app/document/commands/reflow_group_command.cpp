#include "document/commands/reflow_group_command.h"

#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "document/commands/group_placement_job.h"
#include "document/commands/sheet_layout.h"
#include "document/layout/layout_materialiser.h"

namespace idealoom {

ModelList<MindMapNode> collectSubtrees(const ModelList<MindMapNode>& nodes, const QStringList& parentIds,
                                       bool skipFloating) {
    QHash<QString, std::vector<const MindMapNode*>> children;
    for (const MindMapNode& node : nodes) {
        if (node.parentId())
            children[*node.parentId()].push_back(&node);
    }
    std::vector<QString> stack(parentIds.begin(), parentIds.end());
    std::vector<MindMapNode> result;
    QSet<QString> seen;
    while (!stack.empty()) {
        const QString id = stack.back();
        stack.pop_back();
        for (const MindMapNode* child : children.value(id)) {
            if (skipFloating && child->nodeType() == NodeType::floating)
                continue;
            // Also guards walks of damaged, cyclic parent links.
            if (seen.contains(child->id()))
                continue;
            seen.insert(child->id());
            result.push_back(*child);
            stack.push_back(child->id());
        }
    }
    return ModelList<MindMapNode>(std::move(result));
}

ModelList<MindMapNode> withoutPositions(const ModelList<MindMapNode>& nodes, const QSet<QString>& ids) {
    std::vector<MindMapNode> copy;
    copy.reserve(nodes.size());
    for (const MindMapNode& node : nodes)
        copy.push_back(ids.contains(node.id()) ? node.copyWith({.clearPosition = true}) : node);
    return ModelList<MindMapNode>(std::move(copy));
}

NodePositions storedPositions(const ModelList<MindMapNode>& nodes) {
    NodePositions positions;
    positions.reserve(nodes.size());
    for (const MindMapNode& node : nodes)
        positions.emplace_back(node.id(), NodePosition{node.positionX(), node.positionY()});
    return positions;
}

ReflowGroupCommand::ReflowGroupCommand(std::shared_ptr<AppDatabase> database, NodeMetrics metrics,
                                       ModelList<MindMapNode> sheetNodes, QStringList parentIds,
                                       QString rootNodeId, std::shared_ptr<const SheetLinks> links)
    : ReflowGroupCommand(std::move(database),
                         std::make_shared<const SheetPlacement>(std::move(sheetNodes), std::move(rootNodeId),
                                                                std::move(metrics), std::move(links)),
                         parentIds) {}

ReflowGroupCommand::ReflowGroupCommand(std::shared_ptr<AppDatabase> database,
                                       std::shared_ptr<const SheetPlacement> sheet,
                                       const QStringList& parentIds)
    : database_(std::move(database)), sheet_(std::move(sheet)), groupIndices_(sheet_->subtreesOf(parentIds)) {
    std::vector<MindMapNode> group;
    group.reserve(groupIndices_.size());
    for (int i : groupIndices_) group.push_back(sheet_->nodes()[static_cast<std::size_t>(i)]);
    group_ = ModelList<MindMapNode>(std::move(group));
    groupSize_ = group_.size();
}

namespace {

// The placement stacks a family's children in list order, but the order the user sees is the
// stored one: a drag moves a node without moving it in the list. Each family's places in the list
// are refilled top to bottom by stored position (those without one after, as they were), so that
// re-placing a group after an edit never changes the order of any nodes.
bool putFamiliesInStoredOrder(std::vector<MindMapNode>& nodes) {
    QHash<QString, std::vector<std::size_t>> families;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (const auto& parent = nodes[i].parentId())
            families[*parent].push_back(i);
    }
    bool moved = false;
    for (const std::vector<std::size_t>& places : std::as_const(families)) {
        if (places.size() < 2)
            continue;
        std::vector<MindMapNode> family;
        family.reserve(places.size());
        for (std::size_t i : places) family.push_back(nodes[i]);
        const auto stored = [](const MindMapNode& node) {
            return node.positionX() && node.positionY() ? *node.positionY()
                                                        : std::numeric_limits<double>::infinity();
        };
        std::stable_sort(family.begin(), family.end(),
                         [&](const MindMapNode& a, const MindMapNode& b) { return stored(a) < stored(b); });
        for (std::size_t k = 0; k < places.size(); ++k) {
            if (nodes[places[k]].id() != family[k].id())
                moved = true;
            nodes[places[k]] = std::move(family[k]);
        }
    }
    return moved;
}

// The sheet of an edit's reflow: the layout's nodes with the edited node in place, families in
// stored order, and the layout's links where they still describe the list.
std::shared_ptr<const SheetPlacement> sheetAfterEdit(const MindMapNode& editedNode,
                                                     const SheetLayout& layout) {
    std::vector<MindMapNode> nodes(layout.nodes.begin(), layout.nodes.end());
    std::shared_ptr<const SheetLinks> links;
    if (layout.links && layout.links->describe(layout.nodes)) {
        const auto at = layout.links->indexById.constFind(editedNode.id());
        // The links hold for the copy while the edit keeps the node's id and parent.
        if (at != layout.links->indexById.cend() &&
            nodes[static_cast<std::size_t>(*at)].parentId() == editedNode.parentId()) {
            nodes[static_cast<std::size_t>(*at)] = editedNode;
            links = layout.links;
        }
    }
    if (!links) {
        for (MindMapNode& node : nodes) {
            if (node.id() == editedNode.id())
                node = editedNode;
        }
    }
    // Reordered, the list no longer matches the links, which describe it by index.
    if (putFamiliesInStoredOrder(nodes))
        links.reset();
    return std::make_shared<const SheetPlacement>(ModelList<MindMapNode>(std::move(nodes)), layout.rootNodeId,
                                                  layout.metrics, std::move(links));
}

// Whether the parent has a child outside floating subtrees, found without indexing the sheet.
bool hasGroup(const SheetLayout& layout, const QString& parent) {
    if (layout.links && layout.links->describe(layout.nodes)) {
        const auto at = layout.links->indexById.constFind(parent);
        if (at == layout.links->indexById.cend())
            return false;
        for (std::size_t i = 0; i < layout.nodes.size(); ++i) {
            if (layout.links->parentAt[i] == *at && layout.nodes[i].nodeType() != NodeType::floating)
                return true;
        }
        return false;
    }
    for (const MindMapNode& node : layout.nodes) {
        if (node.parentId() == parent && node.nodeType() != NodeType::floating)
            return true;
    }
    return false;
}

}  // namespace

struct ReflowGroupCommand::Deferred {
    // Run on the worker.
    std::function<SheetMaker> makeSheet;
    NodeMetrics metrics;
    QString parent;
};

ReflowGroupCommand::ReflowGroupCommand(std::shared_ptr<AppDatabase> database,
                                       std::shared_ptr<const Deferred> deferred, std::size_t groupSize)
    : database_(std::move(database)), groupSize_(groupSize), deferred_(std::move(deferred)) {}

std::shared_ptr<ReflowGroupCommand> ReflowGroupCommand::afterEdit(std::shared_ptr<AppDatabase> database,
                                                                  const MindMapNode& editedNode,
                                                                  const SheetLayout& layout) {
    return over(std::move(database), layout, editedNode.parentId().value_or(editedNode.id()),
                [editedNode, layout] { return sheetAfterEdit(editedNode, layout); });
}

std::shared_ptr<ReflowGroupCommand> ReflowGroupCommand::over(std::shared_ptr<AppDatabase> database,
                                                             const SheetLayout& layout, QString parent,
                                                             std::function<SheetMaker> makeSheet) {
    // Copying, ordering and indexing a large sheet alone holds the window past a frame, however
    // small the group: on a large sheet even finding the group is left to the worker.
    if (layout.nodes.size() >= placedAsideFrom) {
        const std::size_t size = hasGroup(layout, parent) ? layout.nodes.size() : 0;
        return std::shared_ptr<ReflowGroupCommand>(
            new ReflowGroupCommand(std::move(database),
                                   std::make_shared<const Deferred>(
                                       Deferred{std::move(makeSheet), layout.metrics, std::move(parent)}),
                                   size));
    }
    return std::make_shared<ReflowGroupCommand>(std::move(database), makeSheet(), QStringList{parent});
}

std::shared_ptr<ReflowGroupCommand> ReflowGroupCommand::afterChanges(std::shared_ptr<AppDatabase> database,
                                                                     const SheetLayout& layout,
                                                                     ModelList<MindMapNode> changed,
                                                                     QString parent) {
    const auto makeSheet = [nodes = layout.nodes, root = layout.rootNodeId, metrics = layout.metrics,
                            changed = std::move(changed)] {
        QHash<QString, const MindMapNode*> byId;
        byId.reserve(static_cast<qsizetype>(changed.size()));
        for (const MindMapNode& node : changed) byId.insert(node.id(), &node);
        std::vector<MindMapNode> after;
        after.reserve(nodes.size());
        for (const MindMapNode& node : nodes) {
            const MindMapNode* replacement = byId.value(node.id());
            after.push_back(replacement ? *replacement : node);
        }
        return std::make_shared<const SheetPlacement>(ModelList<MindMapNode>(std::move(after)), root,
                                                      metrics);
    };
    return over(std::move(database), layout, std::move(parent), makeSheet);
}

NodePositions ReflowGroupCommand::place() {
    const auto placed = sheet_->placedWithoutPositions(groupIndices_);
    NodePositions moved;
    moved.reserve(placed.size());
    changes_.reserve(placed.size());
    for (std::size_t at = 0; at < placed.size(); ++at) {
        // A node the placement leaves out keeps its stored position.
        const auto& position = placed[at];
        if (!position)
            continue;
        const MindMapNode& node = group_[at];
        const NodePosition after{position->x(), position->y()};
        if (changes_.add(node.id(), NodePosition{node.positionX(), node.positionY()}, after))
            moved.emplace_back(node.id(), after);
    }
    changes_.squeeze();
    placed_ = true;
    // From here on the command holds what moved, not the sheet it was placed on.
    sheet_.reset();
    group_ = {};
    groupIndices_ = {};
    return moved;
}

void ReflowGroupCommand::placeAside() {
    std::shared_ptr<GroupPlacementJob> job;
    if (deferred_) {
        job = std::make_shared<GroupPlacementJob>(
            [deferred = deferred_] {
                auto sheet = deferred->makeSheet();
                std::vector<int> indices = sheet->subtreesOf({deferred->parent});
                std::vector<MindMapNode> group;
                group.reserve(indices.size());
                for (int i : indices) group.push_back(sheet->nodes()[static_cast<std::size_t>(i)]);
                return GroupPlacementJob::Input{std::move(sheet), std::move(indices),
                                                ModelList<MindMapNode>(std::move(group))};
            },
            deferred_->metrics.forOtherThread());
    } else {
        job = std::make_shared<GroupPlacementJob>(GroupPlacementJob::Input{sheet_, groupIndices_, group_},
                                                  sheet_->metrics().forOtherThread());
    }
    std::function<void()> ready = database_->nodes().queuePositionsToCome(job);
    // Taken on this thread, by the store: the command in the history then keeps what moved, not
    // the sheet as it was, whose nodes a later re-placement of the sheet leaves to it alone.
    job->whenTaken([this] { adopt(); });
    GroupPlacementJob::start(job, std::move(ready));
    job_ = std::move(job);
}

ReflowGroupCommand::~ReflowGroupCommand() {
    if (job_)
        job_->whenTaken(nullptr);
}

void ReflowGroupCommand::adopt() const {
    if (!job_ || !job_->taken())
        return;
    changes_ = job_->takeChanges();
    placed_ = true;
    job_.reset();
    // They may hold the last references to a whole sheet's nodes: let go on a worker, not in
    // the turn that stores the positions.
    QThreadPool::globalInstance()->start([deferred = std::exchange(deferred_, nullptr),
                                          sheet = std::exchange(sheet_, nullptr),
                                          group = std::exchange(group_, {})] {});
    groupIndices_ = {};
}

const PositionChanges& ReflowGroupCommand::changes() const {
    adopt();
    return changes_;
}

bool ReflowGroupCommand::placing() const {
    adopt();
    return job_ != nullptr;
}

void ReflowGroupCommand::placeAhead() {
    if (placed_ || job_ || deferred_ || groupSize_ == 0 || groupSize_ >= placedAsideFrom)
        return;
    aheadPlaced_ = place();
}

void ReflowGroupCommand::execute() {
    if (groupSize_ == 0)
        return;
    adopt();
    if (aheadPlaced_) {
        database_->nodes().queuePositions(std::move(*std::exchange(aheadPlaced_, std::nullopt)));
    } else if (placed_) {
        database_->nodes().queuePositions(changes_.after());
    } else if (deferred_ || groupSize_ >= placedAsideFrom) {
        placeAside();
    } else {
        database_->nodes().queuePositions(place());
    }
}

void ReflowGroupCommand::undo() {
    adopt();
    if (job_) {
        // Not placed yet: nothing of it was stored, and the redo places it again.
        job_->whenTaken(nullptr);
        database_->nodes().cancelPositionsToCome(*job_);
        job_.reset();
        return;
    }
    if (!placed_)
        return;
    database_->nodes().queuePositions(changes_.before());
}

}  // namespace idealoom
