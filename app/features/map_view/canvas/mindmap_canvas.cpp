/*
 * Keeps the state behind the mind map widget: the map, the list and index of the shown sheet, its
 * layout, the view transform, and the selection, cut, drag and search. A new layout, made here or
 * first on a worker, ends in adoptLayout, which indexes it, moves the view, reconciles the search
 * and asks for a repaint. Vectors such as centreAt and parentAt run parallel to sheetNodes(), and
 * structureStamp tells when their indexes went out of date. Edits are pushed as commands and the
 * map data is then invalidated. Work that must not run inside the current call is put off with
 * afterFrame.
 */
#include "features/map_view/canvas/mindmap_canvas.h"

#include <QFutureWatcher>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>

#include "core/logging/logger.h"
#include "document/commands/push_edit.h"
#include "document/commands/tree_commands.h"
#include "document/layout/sheet_tree.h"
#include "document/layout/tree_layout.h"
#include "document/layout/worker_font.h"
#include "features/map_view/actions/node_action_bar.h"
#include "features/map_view/actions/node_context_menu.h"
#include "features/map_view/canvas/canvas_state.h"
#include "features/map_view/canvas/cut_banner.h"
#include "features/map_view/canvas/empty_sheet_hint.h"
#include "features/map_view/paint/node_decoration.h"
#include "features/map_view/search/semantic_search_bar.h"
#include "platform/async/after_frame.h"
#include "platform/state/state_scope.h"
#include "platform/ui/busy_indicator.h"

namespace idealoom {

// Null when the index names no sheet, which the callers treat as a sheet without nodes. The sign
// is tested before the cast, since a negative index would turn into a huge unsigned one.
const Sheet* MindMapCanvas::State::sheet() const {
    const auto& sheets = map.sheets();
    if (sheetIndex < 0 || std::size_t(sheetIndex) >= sheets.size())
        return nullptr;
    return &sheets[std::size_t(sheetIndex)];
}

namespace {

// Maps of at least this many nodes are first laid out on a worker: at 100,000 nodes the sheet's
// list, its index and the layout take 150-300 ms, which in one piece would hold the window.
constexpr std::size_t workerLayoutFrom = 20000;

// Below this many nodes the grids are made anew at the first paint after a layout, in a few ms.
constexpr std::size_t gridsOnWorkerFrom = 8192;

// Each node's parent as an index into the list (-1: none or not on the sheet), and the children
// that the layout places under each node (floating ones hang elsewhere).
void linkParents(const ModelList<MindMapNode>& list, const QHash<QString, int>& nodeIndex,
                 const QString& root, std::vector<int>& parentAt, std::vector<int>& childCountAt) {
    // Both vectors are filled anew at the list's size, so reused ones carry nothing over from an
    // earlier sheet.
    parentAt.assign(list.size(), -1);
    childCountAt.assign(list.size(), 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const MindMapNode& node = list[i];
        const auto& parent = node.parentId();
        if (!parent)
            continue;
        // A parent that is not in the index leaves the node at -1, as if it had none.
        const auto it = nodeIndex.constFind(*parent);
        if (it == nodeIndex.cend())
            continue;
        parentAt[i] = *it;
        // The link is set for every child found, the count only for those the layout hangs here. A
        // parent with three children, one of them floating, has three nodes pointing at it and a
        // count of 2.
        if (node.nodeType() != NodeType::floating && node.id() != root)
            ++childCountAt[std::size_t(*it)];
    }
}

// The lists hold the same nodes in the same places but for some replaced by nodes of the same
// id, parent and type, as a reload after an edit gives: an index by id and the parent links
// made for one hold for the other.
bool sameSheetStructure(const ModelList<MindMapNode>& before, const ModelList<MindMapNode>& after) {
    // Compared place by place, so the same nodes in another order count as another structure: the
    // index maps ids to places in the list.
    if (before.size() != after.size())
        return false;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const MindMapNode& a = before[i];
        const MindMapNode& b = after[i];
        // Nodes that are still the same object need no look at their fields, which keeps the
        // comparison cheap after an edit of a few nodes.
        if (a.isSameObject(b))
            continue;
        if (!layout::sameTreePlace(a.fields(), b.fields()))
            return false;
    }
    return true;
}

// The map's whole list, when it was the sheet's list before too and the nodes replaced since stay
// on the sheet: told without reading the nodes that did not change, where a walk over 100,000
// nodes read every one of them.
std::optional<ModelList<MindMapNode>> stillTheWholeSheet(const ModelList<MindMapNode>& before,
                                                         const ModelList<MindMapNode>& mapBefore,
                                                         const ModelList<MindMapNode>& mapNow,
                                                         const QString& sheetId) {
    // The shortcut holds only if the sheet's list was the map's whole list before. Another size
    // means nodes came or went, and then the sheet's list is picked out of the map again.
    if (!before.isSameList(mapBefore) || mapNow.size() != mapBefore.size())
        return std::nullopt;
    for (std::size_t i = 0; i < mapNow.size(); ++i) {
        // Nodes that were not replaced were on the sheet already; only a replaced one can have
        // moved to another sheet.
        if (!mapNow[i].isSameObject(mapBefore[i]) && mapNow[i].sheetId() != sheetId)
            return std::nullopt;
    }
    return mapNow;
}

}  // namespace

// Uses the sheet's list when it is up to date, and otherwise looks through the map until the first
// node of the sheet, without making the list and its index for this question alone.
bool MindMapCanvas::State::sheetIsEmpty() {
    if (nodesOfSheet == sheetIndex && nodesOf && nodesOf->isSameObject(map))
        return nodes.empty();
    const QString id = sheetId();
    const auto& all = map.nodes();
    return !sheet() || std::none_of(all.begin(), all.end(),
                                    [&](const MindMapNode& node) { return node.sheetId() == id; });
}

// The list of the shown sheet, made again when the map object or the sheet index changed since the
// last call. The index by id and structureStamp move on only when the structure changed too. The
// reference is to a member that a later call may replace, so a caller that changes the map
// meanwhile must copy the list.
const ModelList<MindMapNode>& MindMapCanvas::State::sheetNodes() {
    if (nodesOfSheet != sheetIndex || !nodesOf || !nodesOf->isSameObject(map)) {
        const QString id = sheetId();
        // The index alone does not tell the sheet: another map, or a sheet inserted before this
        // one, can put a different sheet at the same place. So the sheet id and the map id must
        // match as well.
        const bool sameSheet =
            nodesOf && nodesOfSheet == sheetIndex && nodesOfSheetId == id && nodesOf->id() == map.id();
        std::optional<ModelList<MindMapNode>> whole;
        if (sameSheet && sheet())
            whole = stillTheWholeSheet(nodes, nodesOf->nodes(), map.nodes(), id);
        ModelList<MindMapNode> next = whole     ? std::move(*whole)
                                      : sheet() ? map.nodesForSheet(id)
                                                : ModelList<MindMapNode>();
        // Compared before nodes is overwritten below. When the structure is kept, each place still
        // holds the same id, and so nodeIndex, the parent links and the grids stay usable.
        const bool kept = sameSheet && sameSheetStructure(nodes, next);
        nodesOf = map;
        nodesOfSheet = sheetIndex;
        nodesOfSheetId = id;
        nodes = std::move(next);
        if (!kept) {
            // Whoever stored the old stamp, as parentsMadeFor does, sees by it that places in the
            // list have a new meaning.
            ++structureStamp;
            nodeIndex.clear();
            nodeIndex.reserve(qsizetype(nodes.size()));
            // If an id occurs twice, the later place replaces the earlier one in the index.
            for (std::size_t i = 0; i < nodes.size(); ++i) nodeIndex.insert(nodes[i].id(), int(i));
        }
    }
    return nodes;
}

// The pointer leads into the sheet's list or the map's and holds only until that list is replaced.
// Code that goes on to change the map or the list takes a copy first, as endDrag does.
const MindMapNode* MindMapCanvas::State::findNode(const QString& id) {
    // While a large sheet's list is being made with its first layout, a node is looked for in
    // the map: one walk of the list costs less than making its index here.
    if (layouts == 0 && map.nodes().size() >= workerLayoutFrom &&
        !(nodesOfSheet == sheetIndex && nodesOf && nodesOf->isSameObject(map))) {
        const QString sheet = sheetId();
        const auto& all = map.nodes();
        const auto found = std::find_if(all.begin(), all.end(), [&](const MindMapNode& node) {
            return node.id() == id && node.sheetId() == sheet;
        });
        return found == all.end() ? nullptr : &*found;
    }
    sheetNodes();
    const auto it = nodeIndex.constFind(id);
    return it == nodeIndex.cend() ? nullptr : &nodes[std::size_t(*it)];
}

// Made at first use from the widget's context. Later changes of font, badges or measured sizes
// replace the whole object, and the caller then lays out again where the boxes depend on it.
const NodeMetrics& MindMapCanvas::State::metrics() {
    if (!nodeMetrics)
        nodeMetrics = NodeMetrics::fromContext(*q, currentBadges(), painted.sizes());
    return *nodeMetrics;
}

// While the provider has no value, and for a map without an id, the set is empty. The watch in
// watchScope brings the badges in once they are there.
NodeIdSet MindMapCanvas::State::currentBadges() {
    if (map.id().isEmpty())
        return {};
    const NodeIdSet* ids = aiBadgedNodeIdsProvider.in(scope).get(map.id()).value().valueOrNull();
    return ids ? *ids : NodeIdSet();
}

NodeIdSet MindMapCanvas::State::pendingSet() {
    const QString id = sheetId();
    return id.isEmpty() ? NodeIdSet() : pendingNodesProvider.in(scope).get(id).value();
}

// Made on a worker from values that no one changes: the sheet's list and its index by id, and
// the placement in a session of its own, measured with a font of its own.
struct MindMapCanvas::State::FirstLayout {
    // The job holds a map of its own, so setMap on the canvas does not disturb a worker that is
    // still reading.
    explicit FirstLayout(MindMap made) : map(std::move(made)) {}
    MindMap map;
    int sheetIndex = 0;
    QString sheetId;
    QString rootId;
    std::optional<QString> cutNodeId;
    ModelList<MindMapNode> nodes;
    QHash<QString, int> nodeIndex;
    // The list without the cut branch, kept so that the arrival can tell whether a layout wanted
    // now would start from the very same list.
    ModelList<MindMapNode> laidOut;
    std::unique_ptr<TreeLayoutSession> session;
    LayoutResult layout;
    // What indexLayout makes of the layout, for the sheet's list, with the grids it makes later.
    std::vector<QPointF> centreAt;
    // Tells a node without a place from one at (0, 0), since both have that value in centreAt.
    std::vector<char> placedAt;
    std::vector<int> parentAt;
    std::vector<int> childCountAt;
    std::optional<NodeHitGrid> hitIndex;
    std::optional<ConnectorGrid> connectorIndex;
    // Written on the worker and read after the watcher reports the end, so it needs no lock.
    bool failed = false;
};

// Starts the first layout on a worker and returns true, or returns false when the caller must lay
// out itself. The size that counts is the whole map's, not the sheet's, since the worker also
// picks the sheet's nodes out of the map. All that the job needs from the canvas is read here, on
// the calling thread.
bool MindMapCanvas::State::layOutFirstOnWorker(bool centerOnRoot) {
    if (!sheet() || map.nodes().size() < workerLayoutFrom)
        return false;
    // Shared by the worker, its two helper tasks and the finished handler; the last one to let go
    // frees it, even if the canvas is gone by then.
    auto job = std::make_shared<FirstLayout>(map);
    job->sheetIndex = sheetIndex;
    job->sheetId = sheetId();
    job->rootId = rootId();
    job->cutNodeId = cutNodeId;
    const NodeMetrics& m = metrics();
    // A child of the canvas, which is also the receiver of the connection below: once the canvas
    // is destroyed, the handler no longer runs on it.
    auto* watch = new QFutureWatcher<void>(q);
    QObject::connect(watch, &QFutureWatcher<void>::finished, q, [this, watch, job] {
        watch->deleteLater();
        // Cleared before the result is taken in, since deleteLater leaves the watcher alive until
        // the event loop gets to it.
        firstLayoutWatch.clear();
        firstLayoutArrived(job);
    });
    const auto make = [job, font = fontOfItsOwn(m.baseFont()), badges = m.aiBadgedNodeIds(),
                       painted = m.measuredSizes()] {
        // The index by id and the parent links do not need the placement, nor the two grids each
        // other: made on a second worker beside it (at 100,000 nodes some 80 and 25 ms).
        QFuture<void> linking;
        QFuture<void> hitGrid;
        // Declared after the futures it refers to and so destroyed before them. It holds the
        // worker back until both helpers have ended, so that the job does not count as finished
        // while one of them still writes its fields.
        struct Joined {
            QFuture<void>& linking;
            QFuture<void>& hitGrid;
            // Still running only after a failure, which is logged already.
            ~Joined() {
                // Waiting throws again what the task threw, and an exception leaving a destructor
                // would end the program.
                try {
                    linking.waitForFinished();
                    hitGrid.waitForFinished();
                } catch (...) {
                }
            }
        } joined{linking, hitGrid};
        try {
            job->nodes = job->map.nodesForSheet(job->sheetId);
            // Started only once job->nodes is complete. From here the helper writes nodeIndex,
            // parentAt and childCountAt, and this thread writes the placement fields; both only
            // read the list, so no lock is needed.
            linking = QtConcurrent::run([job] {
                job->nodeIndex.reserve(qsizetype(job->nodes.size()));
                for (std::size_t i = 0; i < job->nodes.size(); ++i)
                    job->nodeIndex.insert(job->nodes[i].id(), int(i));
                linkParents(job->nodes, job->nodeIndex, job->rootId, job->parentAt, job->childCountAt);
            });
            job->laidOut = withoutCutSubtree(job->nodes, job->cutNodeId);
            job->session = std::make_unique<TreeLayoutSession>();
            job->layout =
                job->session->compute(job->laidOut, job->rootId, NodeMetrics(font, badges, painted));
            const std::size_t count = job->nodes.size();
            job->centreAt.assign(count, QPointF());
            job->placedAt.assign(count, 0);
            // If the positions are kept over this very list, a place in it finds the centre
            // directly. Otherwise, as when a cut branch was taken out, the places differ and each
            // node is looked up by id.
            const bool byIndex = job->layout.positions.isOver(job->nodes);
            for (std::size_t i = 0; i < count; ++i) {
                if (const QPointF* c = byIndex ? job->layout.positions.atIndex(i)
                                               : job->layout.positions.find(job->nodes[i].id())) {
                    job->centreAt[i] = *c;
                    job->placedAt[i] = 1;
                }
            }
            // Reads centreAt and placedAt, which are complete by now and not written again on the
            // worker.
            hitGrid = QtConcurrent::run([job] { job->hitIndex = NodeHitGrid(job->centreAt, job->placedAt); });
            // The connector grid needs parentAt, which the helper fills, so that helper must have
            // ended first. A failure inside it is thrown again here and lands in the handler
            // below.
            linking.waitForFinished();
            job->connectorIndex =
                ConnectorGrid(job->centreAt, job->placedAt, job->parentAt, EdgePainter::connectorWidth);
            hitGrid.waitForFinished();
        } catch (const std::exception& error) {
            // The exception stops here and is passed on as a flag: firstLayoutArrived then makes
            // the layout on its own thread.
            logError(QStringLiteral("[layout] the first layout of a sheet failed on its worker"), &error);
            job->failed = true;
        }
    };
    watch->setFuture(QtConcurrent::run(make));
    // Set only now, after the finished signal was connected, so that even a job that ends at once
    // is reported.
    firstLayoutWatch = watch;
    // Kept until the arrival, which does the centring; buildLayout may add its own wish to it in
    // the meantime.
    centreWanted = centerOnRoot;
    // The constructor starts the job before it makes the overlays, and shows the indicator after.
    if (hint) {
        showFirstLayoutWaiting();
        layOutOverlays();
    }
    return true;
}

// Made at the first wait and then kept as a child of the canvas, only shown and hidden.
void MindMapCanvas::State::showFirstLayoutWaiting() {
    if (!waiting) {
        waiting = new platform::BusyIndicator(q, 36);
        waiting->setObjectName(QStringLiteral("mindmap_canvas_waiting"));
    }
    waiting->show();
}

// Takes in the worker's layout. If it failed, the sheet is laid out here. If the map, the cut or
// the root changed meanwhile, the worker's session computes again from the present list. If
// nothing changed, the placement is adopted, and with it the vectors and grids, provided they go
// by the canvas's own list.
void MindMapCanvas::State::firstLayoutArrived(std::shared_ptr<FirstLayout> made) {
    if (waiting)
        waiting->hide();
    workerLayoutInUse = true;
    // Both wishes are read and cleared before a layout is adopted, so they are spent once and do
    // not reach into a later one.
    const bool centre = centreWanted;
    centreWanted = false;
    const bool wanted = layoutWanted;
    layoutWanted = false;
    if (made->failed) {
        // Made here instead, in one piece.
        layoutSession = std::make_unique<TreeLayoutSession>();
        layout = layoutSession->compute(withoutCutSubtree(sheetNodes(), cutNodeId), rootId(), metrics());
        adoptLayout(std::nullopt, centre);
        return;
    }
    // The list and index made for this very map and sheet are the ones sheetNodes() would make.
    const bool listed = nodesOfSheet == sheetIndex && nodesOf && nodesOf->isSameObject(map);
    if (!listed && made->map.isSameObject(map) && made->sheetIndex == sheetIndex) {
        nodesOf = map;
        nodesOfSheet = sheetIndex;
        nodesOfSheetId = made->sheetId;
        nodes = made->nodes;
        nodeIndex = std::move(made->nodeIndex);
        // The index now belongs to another list, so parent links made for the earlier stamp must
        // not pass as current.
        ++structureStamp;
    }
    // The worker's vectors go by places in its own list and fit only if the canvas holds that same
    // list. Equal ids in another order would give nodes each other's centres.
    const bool ownList = nodesOf && nodesOf->isSameObject(made->map) && nodes.isSameList(made->nodes);
    layoutSession = std::move(made->session);
    const ModelList<MindMapNode> laidOut = withoutCutSubtree(sheetNodes(), cutNodeId);
    // Identity of the list is enough to compare: a changed map or a cut gives another list object.
    // A relayout asked for during the wait is carried out even if the list is the same, since the
    // metrics may have changed.
    if (wanted || !laidOut.isSameList(made->laidOut) || rootId() != made->rootId) {
        // What changed since the worker began: placed by the session, anew only where it must.
        layout = layoutSession->compute(laidOut, rootId(), metrics());
    } else {
        layout = std::move(made->layout);
        if (ownList) {
            // Indexed on the worker already, for this very list and root.
            centreAt = std::move(made->centreAt);
            placedAt = std::move(made->placedAt);
            parentAt = std::move(made->parentAt);
            childCountAt = std::move(made->childCountAt);
            // Marks the links as made for this structure and root, so that the next indexLayout
            // can move single nodes in the grids instead of making all anew.
            parentsMadeFor = std::pair<quint64, QString>{structureStamp, rootId()};
            // Drops grids that were still being made for an earlier state; takeMadeGrids would
            // otherwise put them over the ones set next.
            gridsMaking = {};
            hitIndex = std::move(made->hitIndex);
            connectorIndex = std::move(made->connectorIndex);
            adoptLayout(std::nullopt, centre, false);
            layOutOverlays();
            return;
        }
    }
    adoptLayout(std::nullopt, centre);
    layOutOverlays();
}

// Lays out the sheet as it stands now. While the first layout is on its worker, the wish is only
// noted and firstLayoutArrived carries it out. The first layout of a large map goes to the worker,
// and all others are computed here before the call returns.
void MindMapCanvas::State::buildLayout(bool centerOnRoot) {
    if (firstLayoutPending()) {
        layoutWanted = true;
        // Several calls may come during one wait, and one of them asking for the root to be
        // centred is enough.
        centreWanted = centreWanted || centerOnRoot;
        return;
    }
    // Tried only until the first layout was adopted: after that layouts is above 0, also when the
    // worker failed.
    if (layouts == 0 && layOutFirstOnWorker(centerOnRoot))
        return;
    workerLayoutInUse = false;
    std::optional<LayoutResult> previous;
    // The old layout is copied before it is replaced, since adoptLayout needs both to hold the
    // view steady. Before the canvas was first shown there is no view to hold.
    if (hasLaidOut && layouts > 0)
        previous = layout;
    layout = layoutSession->compute(withoutCutSubtree(sheetNodes(), cutNodeId), rootId(), metrics());
    adoptLayout(std::move(previous), centerOnRoot);
}

// The common end of the ways to a layout. Indexing comes first, because the repaint asked for at
// the end reads the vectors and grids. With `index` false they are in place already and only the
// side of the root's marker is left to find.
void MindMapCanvas::State::adoptLayout(std::optional<LayoutResult> previous, bool centerOnRoot, bool index) {
    ++layouts;
    if (index)
        indexLayout();
    else
        findRootMarkerSide();
    // Hands over the old and the new centres, so that the view can follow the anchor node as the
    // layout moves it. Skipped when the root is to be centred, which replaces the view anyway.
    if (previous && !centerOnRoot)
        view = keepAnchorInPlace(view, anchorId(), previous->positions, layout.positions);
    if (centerOnRoot)
        centreRootAfterFrame();
    refreshSearch();
    contentChanged();
    emit q->canvasChanged();
}

void MindMapCanvas::State::centreRootAfterFrame() {
    // The size and the root's centre are read when the callback runs, so a resize or a newer
    // layout before then is taken into account.
    platform::afterFrame(q, [this] {
        if (const QPointF* c = layout.positions.find(rootId())) {
            // In a widget of 800 by 600 with the root at (300, 200), the translation is (400, 300)
            // - (300, 200) = (100, 100), which maps the root to the middle. Any earlier zoom is
            // given up.
            view = ViewTransform::translation(QPointF(q->width() / 2.0, q->height() / 2.0) - *c);
            viewChanged();
        }
    });
}

// The root's children hang on both sides: its marker goes right unless all are left. Found once
// per layout, not at every paint of the marker.
void MindMapCanvas::State::findRootMarkerSide() {
    rootMarkerRight = false;
    const QString root = rootId();
    for (const MindMapNode& child : sheetNodes()) {
        if (child.positionSide() != PositionSide::topOrLeft && child.nodeType() != NodeType::floating &&
            child.parentId() == root) {
            rootMarkerRight = true;
            break;
        }
    }
}

// Turns the layout's positions into vectors parallel to the sheet's list. If the structure and the
// root are those of the last time, the old and new centres are compared and the grids adjusted;
// otherwise the parent links and the grids are made from the start.
void MindMapCanvas::State::indexLayout() {
    const auto& list = sheetNodes();
    // The old vectors are moved out rather than copied, and the assign calls below fill the
    // members again.
    std::vector<QPointF> oldCentres = std::move(centreAt);
    std::vector<char> oldPlaced = std::move(placedAt);
    centreAt.assign(list.size(), QPointF());
    placedAt.assign(list.size(), 0);
    const bool byIndex = layout.positions.isOver(list);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (const QPointF* c = byIndex ? layout.positions.atIndex(i) : layout.positions.find(list[i].id())) {
            centreAt[i] = *c;
            placedAt[i] = 1;
        }
    }
    findRootMarkerSide();
    const QString root = rootId();
    const std::pair<quint64, QString> madeFor{structureStamp, root};
    // Comparing place by place makes sense only if place i held the same node before, which the
    // stamp vouches for. The size test covers old vectors that were not filled for this list.
    if (parentsMadeFor == madeFor && oldCentres.size() == list.size()) {
        moveInGrids(oldCentres, oldPlaced);
        return;
    }
    parentsMadeFor = madeFor;
    linkParents(list, nodeIndex, root, parentAt, childCountAt);
    remakeGrids();
}

// Forgets both grids. Those of a small sheet stay empty until they are needed; for a larger one a
// worker starts on new ones at once and takeMadeGrids fetches them.
void MindMapCanvas::State::remakeGrids() {
    hitIndex.reset();
    connectorIndex.reset();
    // Letting go of a running job does not stop it; its result is simply no longer fetched.
    gridsMaking = {};
    if (centreAt.size() < gridsOnWorkerFrom)
        return;
    // The vectors are captured as copies, since the members may change while the worker reads.
    gridsMaking = QtConcurrent::run([centres = centreAt, placed = placedAt, parents = parentAt] {
        return std::make_shared<MadeGrids>(
            MadeGrids{NodeHitGrid(centres, placed),
                      ConnectorGrid(centres, placed, parents, EdgePainter::connectorWidth)});
    });
}

void MindMapCanvas::State::takeMadeGrids() {
    if (!gridsMaking.isValid())
        return;
    // Blocks until the worker is done, so a call soon after a large layout waits for the grids.
    // The pointer taken here keeps the result alive when the future is dropped on the next line.
    const std::shared_ptr<MadeGrids> made = gridsMaking.result();
    gridsMaking = {};
    hitIndex = std::move(made->hit);
    connectorIndex = std::move(made->connectors);
}

// Brings the grids in line with a layout of the same structure. Where few nodes moved, just those
// are moved; where many did, both grids are made anew. The old vectors must be as long as the
// present ones.
void MindMapCanvas::State::moveInGrids(const std::vector<QPointF>& oldCentres,
                                       const std::vector<char>& oldPlaced) {
    std::vector<int> shifted;
    for (std::size_t i = 0; i < centreAt.size(); ++i) {
        // A node counts as shifted when it gained or lost its place, or when it is placed and its
        // centre differs. Two unplaced states count as equal.
        if (oldPlaced[i] != placedAt[i] || (placedAt[i] && oldCentres[i] != centreAt[i]))
            shifted.push_back(int(i));
    }
    if (shifted.empty())
        return;
    // Past this many looked at one by one, a grid made anew answers faster.
    const std::size_t limit = std::max<std::size_t>(256, centreAt.size() / 32);
    // At 10,000 nodes the limit is 10,000 / 32 = 312. At 5,000 the division gives 156 and the
    // lower bound of 256 applies.
    if (shifted.size() > limit) {
        // A fold or unfold of a large branch, a re-placed sheet.
        remakeGrids();
        return;
    }
    // Grids still on their way were made from the centres before this layout. They must be taken
    // in before the move, or they would later replace the adjusted ones with old places.
    takeMadeGrids();
    if (hitIndex) {
        hitIndex->move(shifted, centreAt, placedAt);
        // The limit is checked against the grid's own count too, not just this move's. A grid
        // beyond it is dropped and counts as not made, the same state that remakeGrids leaves.
        if (hitIndex->movedCount() > limit)
            hitIndex.reset();
    }
    if (connectorIndex) {
        connectorIndex->move(shifted, centreAt, placedAt, parentAt);
        if (connectorIndex->movedCount() > limit)
            connectorIndex.reset();
    }
}

// A marker belongs to a placed node with children under it, and shows only while the node is
// folded or selected. The index is a place in the sheet's list.
std::optional<FoldMarker> MindMapCanvas::State::foldMarkerAt(std::size_t i) {
    const auto& list = sheetNodes();
    // The vectors come from the last adopted layout and can be shorter than the present list while
    // a new layout is still due, hence the range tests.
    if (i >= childCountAt.size() || i >= placedAt.size() || !placedAt[i] || childCountAt[i] == 0)
        return std::nullopt;
    const MindMapNode& node = list[i];
    if (!node.collapsed() && selectedNodeId != node.id())
        return std::nullopt;
    const auto centre = positionInUse(node.id());
    const QPointF* root = layout.positions.find(rootId());
    if (!centre || !root)
        return std::nullopt;
    // The root lies on neither side, so its marker uses the side found per layout. Any other
    // node's marker points away from the root, and since the centre includes a drag, it can change
    // sides while dragged.
    const bool towardsRight = node.id() == rootId() ? rootMarkerRight : centre->x() >= root->x();
    return FoldMarker{sceneRectOf(node, *centre), towardsRight, node.collapsed(), childCountAt[i]};
}

// The centre as laid out, without the offset of a drag; positionInUse adds that offset.
std::optional<QPointF> MindMapCanvas::State::layoutCentre(const QString& id) const {
    const QPointF* c = layout.positions.find(id);
    return c ? std::optional<QPointF>(*c) : std::nullopt;
}

// Does nothing for a node without a place, such as one in a folded branch.
void MindMapCanvas::State::centerOnNode(const QString& id) {
    const QPointF* c = layout.positions.find(id);
    if (!c)
        return;
    view = centredOn(view, *c, QSizeF(q->size()));
    viewChanged();
}

// Compares the font, the badges and the size with those last used, and lays out only for a new
// font, new badges or the first call. Resizes, style events and ensureLaidOut all come here, so it
// must stay cheap when nothing changed.
void MindMapCanvas::State::dependenciesChanged() {
    const QFont font = q->font();
    const NodeIdSet badges = currentBadges();
    // An equal context gives equal metrics and so an equal layout (the view's size does not
    // enter it): a resize of a 10,000-node sheet lays nothing out again.
    const bool sameContext =
        nodeMetrics && nodeMetrics->baseFont() == font && nodeMetrics->aiBadgedNodeIds() == badges;
    if (!sameContext)
        nodeMetrics = NodeMetrics::fromContext(*q, badges, painted.sizes());
    // In the first call hasLaidOut is still false, so the first size does not count as a change
    // and the view is left to the centring on the root.
    const bool sizeChanged = hasLaidOut && (!lastViewSize || *lastViewSize != q->size());
    lastViewSize = q->size();
    // The first layout from the worker, started with the canvas, stands for this very context,
    // whether it is still on its way or came before the first resize.
    const bool fromWorker = sameContext && (firstLayoutPending() || workerLayoutInUse);
    // The very first layout centres the root; one after a change of font or badges keeps the view
    // at its anchor instead.
    if ((!hasLaidOut || !sameContext) && !fromWorker)
        buildLayout(!hasLaidOut);
    else if (!hasLaidOut && workerLayoutInUse)
        centreRootAfterFrame();  // centred on the size it had then, before it was shown
    // Set only after buildLayout, which reads it to decide whether there is an earlier view to
    // hold steady.
    hasLaidOut = true;
    if (sizeChanged) {
        platform::afterFrame(q, [this] {
            // The search result on screen is what the user looks at: the search bar's status row,
            // coming and going as a search runs, resizes the canvas, and must not send the view
            // back to a root far from the result.
            const QString anchor = search.currentResult.value_or(anchorId());
            view = anchorVisibleOrCentred(view, layoutCentre(anchor), QSizeF(q->size()));
            viewChanged();
        });
    }
}

// For a change of the view alone. The content stamp stays as it is, so drawings kept for this
// content remain valid while panning.
void MindMapCanvas::State::viewChanged() {
    endHover();
    q->update();
}

// For a change of what is drawn. The new stamp marks drawings made under the old one as out of
// date, so calling this for a mere pan would give them up for nothing.
void MindMapCanvas::State::contentChanged() {
    ++contentStamp;
    q->update();
}

// The centre at which the node is drawn: while a drag runs, the dragged branch is shifted by the
// drag's offset, in scene units.
std::optional<QPointF> MindMapCanvas::State::positionInUse(const QString& id) const {
    const QPointF* c = layout.positions.find(id);
    if (!c)
        return std::nullopt;
    if (drag && drag->subtree.contains(id))
        return *c + drag->offset;
    return *c;
}

NodePaintFlags MindMapCanvas::State::flagsOf(const MindMapNode& node, const NodeIdSet& pending,
                                             const QString& root) {
    NodePaintFlags flags;
    const QString& id = node.id();
    // An empty optional equals no id, so with nothing selected the flag is false for every node.
    // The same holds for the drop target and the current result.
    flags.selected = selectedNodeId == id;
    flags.isRoot = id == root;
    flags.pending = pending.contains(id);
    flags.dropTarget = dropTargetId == id;
    flags.searchHit = search.highlightedHits.contains(id);
    flags.currentResult = search.currentResult == id;
    flags.aiFlag = metrics().aiBadgedNodeIds().contains(id);
    flags.noteClickable = node.noteHtml().has_value();
    flags.linkClickable = node.link().has_value();
    return flags;
}

// Lets the public getters work before the first resize. For a large map the worker may still be
// busy afterwards, so callers must cope with nodes that have no centre.
void MindMapCanvas::State::ensureLaidOut() {
    if (!hasLaidOut)
        dependenciesChanged();
}

// The index must be the node's place in sheetNodes(), because the cache is addressed by it.
NodeBoxCache::Entry& MindMapCanvas::State::boxEntry(std::size_t index, const MindMapNode& node,
                                                    const QString& root) {
    const NodeMetrics& m = metrics();
    return boxes.entry(index, node, node.id() == root, m.baseFont(), m.aiBadgedNodeIds().contains(node.id()));
}

const NodeBoxLayout& MindMapCanvas::State::boxOf(const MindMapNode& node) {
    // Brings nodeIndex up to date before it is read.
    sheetNodes();
    const auto it = nodeIndex.constFind(node.id());
    if (it == nodeIndex.cend()) {
        // Not on the sheet: measured on the spot, never kept.
        static thread_local NodeBoxLayout loose;
        // One object per thread: the returned reference is overwritten by the next call for a node
        // off the sheet, so a caller comparing two such boxes must copy the first.
        loose = NodeBoxLayout::compute(node, node.id() == rootId(), metrics().baseFont(),
                                       metrics().aiBadgedNodeIds().contains(node.id()));
        return loose;
    }
    return boxEntry(std::size_t(*it), node, rootId()).box;
}

// The layout gives centres, the painter needs corners. A box of 120 by 40 centred at (300, 200)
// has its top left at (240, 180).
QRectF MindMapCanvas::State::sceneRectOf(const MindMapNode& node, QPointF centre) {
    const QSizeF size = boxOf(node).size;
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

// Empty for a node that is not on the sheet and for one without a place.
std::optional<QRectF> MindMapCanvas::State::screenRectOf(const QString& id) {
    const MindMapNode* node = findNode(id);
    const auto centre = positionInUse(id);
    if (!node || !centre)
        return std::nullopt;
    return view.map(sceneRectOf(*node, *centre));
}

void MindMapCanvas::State::onNodePainted(const QString& id, QSizeF size) {
    if (!painted.onNodePainted(id, size))
        return;
    // The layout waits until the frame is over, and the sizes are copied only then, so those
    // reported in between go into the same relayout. The metrics are replaced before buildLayout
    // because it measures with them.
    platform::afterFrame(q, [this] {
        const PaintedSizes copy = painted.takeForRelayout();
        if (!sheetId().isEmpty())
            paintedNodeSizesProvider.in(scope).get(sheetId()).set(copy);
        nodeMetrics = metrics().withMeasuredSizes(copy);
        buildLayout();
    });
}

void MindMapCanvas::State::onBadgesChanged(const platform::AsyncValue<NodeIdSet>& value) {
    // While the badges load or after a failure, the last known ones stay. An equal set is ignored,
    // since a badge enters the measuring of a box and a change therefore costs a layout.
    if (value.status() != platform::AsyncStatus::data || value.value() == metrics().aiBadgedNodeIds())
        return;
    nodeMetrics = NodeMetrics::fromContext(*q, value.value(), painted.sizes());
    buildLayout();
}

// Null when no map or sheet is watched, so each caller has to test it.
SemanticSearchNotifier* MindMapCanvas::State::searchNotifier() {
    return searchScope ? &semanticSearchFamilyProvider.in(scope).get(*searchScope) : nullptr;
}

// Fits the stored search to the present layout and returns whether the hits drawn or the current
// result changed, so that a caller redraws the boxes only then. It also runs from the notifier's
// own watch, and therefore writes back to the notifier only after the frame.
bool MindMapCanvas::State::refreshSearch() {
    const QSet<QString> hitsBefore = search.highlightedHits;
    const std::optional<QString> currentBefore = search.currentResult;
    const auto drawnChanged = [&] {
        return search.highlightedHits != hitsBefore || search.currentResult != currentBefore;
    };
    SemanticSearchNotifier* notifier = searchNotifier();
    if (!notifier) {
        search = {};
        reconciledResults.clear();
        revealingResultId.reset();
        lastCentredResultId.reset();
        return drawnChanged();
    }
    const SemanticSearchState& stored = notifier->value();
    const std::optional<QString> selected = stored.selectedResultId();
    // A step lands on a result in a folded branch: it stays current while its branch unfolds.
    if (steppingResults && selected && !layout.positions.contains(*selected))
        revealingResultId = selected;
    // The waiting for a folded result ends when the user went on to another one or when the result
    // has a place.
    if (revealingResultId && (selected != revealingResultId || layout.positions.contains(*revealingResultId)))
        revealingResultId.reset();
    // Must be compared before the next line stores the new results, or no run would ever look
    // fresh.
    const bool fresh = stored.resultNodeIds != reconciledResults;
    reconciledResults = stored.resultNodeIds;
    search = reconcileSearch(stored, {.laidOut = layout.positions,
                                      .folded = foldedResults(stored.resultNodeIds),
                                      .revealing = revealingResultId,
                                      .freshResults = fresh});
    if (search.mustRetainExisting || search.selectionToStore) {
        // The notifier may be gone by the time the callback runs.
        QPointer<SemanticSearchNotifier> guard(notifier);
        const QStringList results = stored.resultNodeIds;
        const bool retain = search.mustRetainExisting;
        const QSet<QString> kept = search.keptIds;
        // The outer optional says whether a selection is to be stored at all, the inner one which;
        // an empty inner one clears the selection.
        const std::optional<std::optional<QString>> selection = search.selectionToStore;
        platform::afterFrame(q, [guard, results, retain, kept, selection] {
            // A newer run's results are reconciled anew.
            if (!guard || guard->value().resultNodeIds != results)
                return;
            if (retain)
                guard->retainOnlyExistingResults(kept);
            if (selection)
                guard->selectResult(*selection);
        });
    }
    if (searchBar) {
        searchBar->setState(search.shown, search.foldedHits);
        // Set only when it differs, so that text the user is typing is not written over with
        // itself.
        if (searchBar->queryText() != search.shown.query)
            searchBar->setQueryText(search.shown.query);
    }
    if (!search.currentResult) {
        lastCentredResultId.reset();
        return drawnChanged();
    }
    // The view goes to a result once, when it becomes current. Later refreshes for the same
    // result, as after an edit or during a running search, leave the view where the user moved it.
    if (search.currentResult != lastCentredResultId) {
        lastCentredResultId = search.currentResult;
        const QString target = *search.currentResult;
        platform::afterFrame(q, [this, target] { centerOnNode(target); });
    }
    return drawnChanged();
}

// Picks the results that have no place because a node above them is folded. A result missing for
// another reason has no folded ancestors to report and is left out.
QSet<QString> MindMapCanvas::State::foldedResults(const QStringList& ids) {
    QSet<QString> folded;
    for (const QString& id : ids) {
        if (layout.positions.contains(id))
            continue;
        const auto above = foldedAncestors(id, sheetNodes(), nodeIndex, rootId(), cutNodeId);
        if (above && !above->empty())
            folded.insert(id);
    }
    return folded;
}

void MindMapCanvas::State::stepResult(bool forward) {
    SemanticSearchNotifier* notifier = searchNotifier();
    if (!notifier)
        return;
    revealingResultId.reset();
    // Raised just around the notifier's step. refreshSearch, run by the watch during that step,
    // sees it and notes a result without a place in revealingResultId, which is read below.
    steppingResults = true;
    if (forward)
        notifier->nextResult();
    else
        notifier->previousResult();
    steppingResults = false;
    if (revealingResultId)
        revealResult(*revealingResultId);
}

// Unfolds every folded node above the result with one command. revealingResultId stays set after a
// successful push, until a layout gives the result its place.
void MindMapCanvas::State::revealResult(const QString& id) {
    const auto above = foldedAncestors(id, sheetNodes(), nodeIndex, rootId(), cutNodeId);
    // With nothing to unfold the result cannot be brought into view this way, so it is given up
    // and the search reconciled without it.
    if (!above || above->empty()) {
        revealingResultId.reset();
        refreshSearch();
        return;
    }
    std::vector<MindMapNode> folded;
    // The indices are places in the list that sheetNodes() brought up to date just above.
    for (const int i : *above) folded.push_back(nodes[std::size_t(i)]);
    auto command = std::make_shared<ExpandNodesCommand>(database(), metrics(), sheetNodes(), rootId(),
                                                        ModelList<MindMapNode>(std::move(folded)));
    // Without the edit the branch stays folded, so waiting for the result would not end.
    if (!pushEdit(scope, map.id(), std::move(command), q)) {
        revealingResultId.reset();
        refreshSearch();
        return;
    }
    mapDataProvider.in(scope).invalidate(map.id());
}

// The callbacks are given by position: text changed, cleared, previous, next, cancel. They hold a
// pointer to this state, which is why the canvas's destructor also removes a bar that was placed
// elsewhere.
SemanticSearchBar::Callbacks MindMapCanvas::State::searchCallbacks() {
    return {
        [this](const QString& text) {
            if (auto* notifier = searchNotifier())
                platform::spawnDetached(notifier->updateQuery(text));
        },
        [this] {
            searchBar->setQueryText(QString());
            if (auto* notifier = searchNotifier())
                notifier->clearQuery();
        },
        // A step shows a place of the map: its keys (arrows, Ctrl+0, Ctrl+Shift+0) work on at once.
        [this] {
            stepResult(false);
            q->setFocus(Qt::OtherFocusReason);
        },
        [this] {
            stepResult(true);
            q->setFocus(Qt::OtherFocusReason);
        },
        [this] {
            if (auto* notifier = searchNotifier())
                notifier->cancelBackgroundTask();
        },
    };
}

void MindMapCanvas::State::watchScope() {
    const QString mapId = map.id();
    const QString sheet = sheetId();
    // A reload of the same map and sheet keeps its watches and the search scope.
    if (mapId == watchedMapId && sheet == watchedSheetId)
        return;
    watchedMapId = mapId;
    watchedSheetId = sheet;
    // The old watches end before new ones begin, so that a change in the former map or sheet no
    // longer reaches the canvas.
    badgeWatch.reset();
    pendingWatch.reset();
    searchWatch.reset();
    searchScope.reset();
    if (mapId.isEmpty())
        return;
    badgeWatch = aiBadgedNodeIdsProvider.in(scope).get(mapId).watch(
        q, [this](const platform::AsyncValue<NodeIdSet>& value) { onBadgesChanged(value); });
    if (sheet.isEmpty())
        return;
    pendingWatch = pendingNodesProvider.in(scope).get(sheet).watch(q, [this] {
        contentChanged();
        layOutOverlays();
    });
    // Must be set before searchNotifier() is called on the next line, which returns null without a
    // scope.
    searchScope = SemanticSearchScope{mapId, sheet};
    searchWatch = searchNotifier()->watch(q, [this] {
        // A running search publishes its progress after every node: only a change of the hits
        // drawn redraws the boxes (and a far-zoom layer of the whole sheet).
        if (refreshSearch())
            contentChanged();
    });
}

void MindMapCanvas::State::startDrag(const MindMapNode& node) {
    // Qualified, because the member function of the same name hides the free one. The drag carries
    // the whole branch of the node, not the node alone.
    drag = idealoom::startDrag(node, sheetNodes(), layout.positions);
    dropTargetId.reset();
    selectedNodeId.reset();
    endHover();
    contentChanged();
    layOutOverlays();
    emit q->canvasChanged();
}

void MindMapCanvas::State::updateDrag(QPointF screenDelta) {
    // The pointer moves in screen pixels, while the offset is added to scene centres, hence the
    // scale. A drag must be under way: neither this line nor its caller's result is checked for
    // that here.
    drag->offset = dragOffsetAfter(drag->offset, screenDelta, view.scale());
    // Looked for after the offset was updated, since the target depends on where the branch is
    // now.
    dropTargetId = findDropTarget(drag, rootId());
    contentChanged();
}

// Ends the drag on screen first and edits afterwards. What the plan needs is copied out
// beforehand, because the state is reset before the plan is made.
void MindMapCanvas::State::endDrag() {
    if (!drag)
        return;
    const NodeDrag ended = std::move(*drag);
    const std::optional<QString> target = dropTargetId;
    const MindMapNode* dragged = findNode(ended.nodeId);
    // A copy, since findNode gives a pointer into a list that may be replaced.
    const std::optional<MindMapNode> node = dragged ? std::optional<MindMapNode>(*dragged) : std::nullopt;
    const ModelList<MindMapNode> list = sheetNodes();
    const NodeCentres centres = layout.positions;
    drag.reset();
    dropTargetId.reset();
    // Stays up until the next frame is over, so that what is left of the drag gesture does not
    // count as a new one.
    gestureLockAfterDrag = true;
    contentChanged();
    platform::afterFrame(q, [this] {
        gestureLockAfterDrag = false;
        contentChanged();
    });
    emit q->canvasChanged();
    // The node can have left the map during the drag; the drag then ends without an edit.
    if (!node)
        return;
    const DropPlan plan = planDrop(ended, target, *node, list, centres, rootId());
    switch (plan.kind) {
        case DropKind::none:
            return;
        case DropKind::move:
            push(std::make_shared<MoveNodeSubtreeCommand>(database(), plan.entries));
            return;
        case DropKind::reparent:
            push(std::make_shared<ReparentNodeCommand>(database(), metrics(), plan.newParentId, rootId(),
                                                       list, plan.movedNodes));
            return;
    }
}

// Cutting takes the branch out of the layout and leaves the map as it is: no command is pushed
// before pasteInto, and cancelCut brings the branch back with a layout alone.
void MindMapCanvas::State::cutNode(const MindMapNode& node) {
    if (!canCutNode(node.id(), rootId()))
        return;
    cutNodeId = node.id();
    selectedNodeId.reset();
    dropTargetId.reset();
    buildLayout();
    layOutOverlays();
}

void MindMapCanvas::State::cancelCut() {
    if (!cutNodeId)
        return;
    cutNodeId.reset();
    buildLayout();
    layOutOverlays();
}

// Moves the cut branch under the target. The subtree is collected from the list passed in, which
// must still contain the cut nodes, unlike the list that is laid out.
void MindMapCanvas::State::pasteInto(const MindMapNode& target, const ModelList<MindMapNode>& list) {
    if (!idealoom::canPasteInto(cutNodeId, target, list))
        return;
    const ModelList<MindMapNode> reparented = movedNodesForReparent(collectSubtree(*cutNodeId, list), list);
    auto command =
        std::make_shared<ReparentNodeCommand>(database(), metrics(), target.id(), rootId(), list, reparented);
    // Pushed without the invalidation that push() adds, so that the cut is cleared and the sheet
    // laid out before the map is asked for again at the end.
    pushOnly(target.mapId(), std::move(command));
    // From here the branch is laid out again, at its old parent until the edited map arrives.
    cutNodeId.reset();
    buildLayout();
    layOutOverlays();
    mapDataProvider.in(scope).invalidate(target.mapId());
}

void MindMapCanvas::State::pushOnly(const QString& mapId, std::shared_ptr<EditorCommand> command) {
    pushEdit(scope, mapId, std::move(command), q);
}

// An edit whose result must show: after the push the map data is invalidated, so that it is read
// again.
void MindMapCanvas::State::push(std::shared_ptr<EditorCommand> command) {
    pushOnly(map.id(), std::move(command));
    mapDataProvider.in(scope).invalidate(map.id());
}

void MindMapCanvas::State::redo() {
    redoEdit(scope, map.id(), q);
}

// Selects the node before the menu opens, and does nothing for an id that is not on the sheet.
void MindMapCanvas::State::openContextMenu(const QString& id, QPoint globalPos) {
    const MindMapNode* node = findNode(id);
    if (!node)
        return;
    q->setSelectedNodeId(id);
    platform::spawnDetached(showNodeContextMenu(q, *node, sheetNodes(), globalPos));
}

MindMapCanvas::MindMapCanvas(MindMap map, int sheetIndex, QWidget* parent)
    : MindMapCanvas(std::move(map), sheetIndex, platform::StateScope::global(), parent) {}

MindMapCanvas::MindMapCanvas(MindMap map, int sheetIndex, platform::StateScope& scope, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<State>(this, scope, std::move(map), sheetIndex)) {
    State& d = *d_;
    setObjectName(QStringLiteral("mindmap_canvas"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Qt then does not clear the background before a paint event, so paint() has to cover the
    // whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A large sheet's first layout starts on its worker now: the overlays and the screen around
    // the canvas are made meanwhile (at 100,000 nodes some 30-50 ms before the first resize).
    d.layOutFirstOnWorker(true);
    grabGesture(Qt::PinchGesture);
    d.longPress.setSingleShot(true);
    d.longPress.setInterval(State::longPressMs);
    connect(&d.longPress, &QTimer::timeout, this, [this] {
        State& state = *d_;
        // The timer may fire after the press ended, turned into a move or began on empty ground;
        // no menu opens then.
        if (!state.pressed || state.moved || !state.pressNodeId)
            return;
        // Marks the press as used by the menu.
        state.pressConsumed = true;
        state.openContextMenu(*state.pressNodeId, state.pressGlobal);
    });
    d.farZoomPause.setSingleShot(true);
    d.farZoomPause.setInterval(State::farZoomPauseMs);
    // Fires once the zoom steps have paused: the far-zoom layer is released and the repaint can
    // draw it sharp at the final scale.
    connect(&d.farZoomPause, &platform::ClockTimer::timeout, this, [this] {
        d_->layer.release();
        update();
    });
    d.hoverTimer.setSingleShot(true);
    d.hoverTimer.setInterval(State::hoverDelayMs);
    connect(&d.hoverTimer, &QTimer::timeout, this, [this] { d_->showHoverCard(); });
    d.hint = new EmptySheetHint(this);
    d.cutBanner = new CutBanner(this);
    connect(d.cutBanner, &CutBanner::cancelRequested, this, [this] { d_->cancelCut(); });
    d.searchBar = new SemanticSearchBar(d.searchCallbacks(), embeddingTaskProvider.in(scope), this);
    d.actionBar = new NodeActionBar(this, this);
    d.actionBar->hide();
    // Started after the overlays exist, since the pending-nodes callback lays them out.
    d.watchScope();
    if (d.firstLayoutPending())
        d.showFirstLayoutWaiting();
    d.layOutOverlays();
}

MindMapCanvas::~MindMapCanvas() {
    d_->endHover();
    // Laid out elsewhere, the bar still calls into this canvas.
    if (d_->searchBar && d_->searchBar->parentWidget() != this)
        delete d_->searchBar.data();
}

// Takes a new map or sheet. Another sheet index centres the root, another map object at the same
// index keeps the view at its anchor, and the same object and index lay nothing out.
void MindMapCanvas::setMap(MindMap map, int sheetIndex) {
    State& d = *d_;
    // The old ids and the two comparisons are taken before the members are overwritten.
    const QString oldMapId = d.map.id();
    const QString oldSheetId = d.sheetId();
    const bool indexChanged = sheetIndex != d.sheetIndex;
    const bool otherObject = !map.isSameObject(d.map);
    d.map = std::move(map);
    d.sheetIndex = sheetIndex;
    if (oldMapId != d.map.id() || oldSheetId != d.sheetId()) {
        if (!oldMapId.isEmpty() && !oldSheetId.isEmpty()) {
            // The search of the sheet being left is cleared after the frame, guarded because its
            // notifier may be gone by then.
            QPointer<SemanticSearchNotifier> old(
                &semanticSearchFamilyProvider.in(d.scope).get(SemanticSearchScope{oldMapId, oldSheetId}));
            platform::afterFrame(this, [old] {
                if (old)
                    old->clearQuery();
            });
        }
        if (d.searchBar)
            d.searchBar->setQueryText(QString());
        d.lastCentredResultId.reset();
        // Before the layout below, whose refreshSearch must already read the search of the new
        // sheet.
        d.watchScope();
    }
    if (indexChanged) {
        d.buildLayout(true);
    } else if (otherObject) {
        d.buildLayout();
        // The results must reflect the edited map: the same query runs again after the frame.
        if (SemanticSearchNotifier* notifier = d.searchNotifier(); notifier && notifier->value().hasQuery()) {
            QPointer<SemanticSearchNotifier> guard(notifier);
            const QString query = notifier->value().query;
            platform::afterFrame(this, [guard, query] {
                if (guard)
                    platform::spawnDetached(guard->updateQuery(query));
            });
        }
    }
    d.layOutOverlays();
}

const MindMap& MindMapCanvas::map() const { return d_->map; }
int MindMapCanvas::sheetIndex() const { return d_->sheetIndex; }

// Undoes one thing per call, the selection before the cut. False means there was nothing to undo
// and the request is the caller's to handle.
bool MindMapCanvas::consumeBackRequest() {
    if (d_->selectedNodeId) {
        setSelectedNodeId(std::nullopt);
        return true;
    }
    if (d_->cutNodeId) {
        d_->cancelCut();
        return true;
    }
    return false;
}

std::optional<QRectF> MindMapCanvas::nodeRectOnScreen(const QString& nodeId) const {
    d_->ensureLaidOut();
    return d_->screenRectOf(nodeId);
}
std::optional<QRectF> MindMapCanvas::noteBadgeRectOnScreen(const QString& nodeId) const {
    State& d = *d_;
    d.ensureLaidOut();
    const MindMapNode* node = d.findNode(nodeId);
    const auto centre = d.positionInUse(nodeId);
    if (!node || !centre)
        return std::nullopt;
    const NodeBadgeRects rects = nodeBadgeRects(*node, d.boxOf(*node), d.metrics().aiBadgedNodeIds().contains(nodeId));
    if (!rects.note)
        return std::nullopt;
    // The badge's rectangle is relative to the box, so it is shifted to the box's corner in the
    // scene before being mapped to the screen.
    return d.view.map(rects.note->translated(d.sceneRectOf(*node, *centre).topLeft()));
}
std::optional<QString> MindMapCanvas::nodeAt(QPointF point) const {
    d_->ensureLaidOut();
    return d_->hit(point);
}
std::optional<QRectF> MindMapCanvas::foldMarkerRectOnScreen(const QString& nodeId) const {
    State& d = *d_;
    d.ensureLaidOut();
    // Called for its effect: it brings nodeIndex up to date for the lookup below.
    d.sheetNodes();
    const auto it = d.nodeIndex.constFind(nodeId);
    if (it == d.nodeIndex.cend())
        return std::nullopt;
    const auto marker = d.foldMarkerAt(std::size_t(*it));
    return marker ? std::optional<QRectF>(d.view.map(foldMarkerRect(*marker))) : std::nullopt;
}
std::optional<QString> MindMapCanvas::selectedNodeId() const { return d_->selectedNodeId; }
std::optional<MindMapNode> MindMapCanvas::selectedNode() const {
    const MindMapNode* node = d_->selectedNodeId ? d_->findNode(*d_->selectedNodeId) : nullptr;
    return node ? std::optional<MindMapNode>(*node) : std::nullopt;
}
qreal MindMapCanvas::scale() const { return d_->view.scale(); }
QPointF MindMapCanvas::translation() const { return d_->view.translation(); }

void MindMapCanvas::setViewTransform(qreal scale, QPointF translation) {
    // The scale is clamped while the translation is taken as given, so scale() may return another
    // value than was passed in.
    d_->view = ViewTransform(clampViewScale(scale), translation);
    d_->viewChanged();
}

void MindMapCanvas::centerOnNode(const QString& nodeId) { d_->centerOnNode(nodeId); }
std::optional<QString> MindMapCanvas::cutNodeId() const { return d_->cutNodeId; }
std::optional<QString> MindMapCanvas::dropTargetId() const { return d_->dropTargetId; }
std::optional<QString> MindMapCanvas::draggingNodeId() const {
    return d_->drag ? std::optional<QString>(d_->drag->nodeId) : std::nullopt;
}
std::optional<QPointF> MindMapCanvas::nodeCentre(const QString& nodeId) const {
    d_->ensureLaidOut();
    return d_->layoutCentre(nodeId);
}
bool MindMapCanvas::isShowingMap() const {
    // The root has no place while the first layout is on its worker, so a large map does not count
    // as shown until that layout has arrived.
    return d_->hasLaidOut && d_->layout.positions.contains(d_->rootId()) && !d_->framePending;
}
int MindMapCanvas::lastPaintedNodeCount() const { return d_->paintedCount; }
int MindMapCanvas::layoutCount() const { return d_->layouts; }
int MindMapCanvas::farZoomLayerBuildCount() const {
    return d_->layer.buildCount();
}

MindMap MindMapCanvas::currentMap() const { return d_->map; }
QString MindMapCanvas::currentSheetId() const { return d_->sheetId(); }
QString MindMapCanvas::rootNodeId() const { return d_->rootId(); }
ModelList<MindMapNode> MindMapCanvas::sheetNodes() const { return d_->sheetNodes(); }
SheetLayout MindMapCanvas::sheetLayout() const {
    const ModelList<MindMapNode>& nodes = d_->sheetNodes();
    // The index and the parent links the canvas keeps for its sheet, while they are of this very
    // list: an edit's reflow then walks them instead of the whole list.
    std::shared_ptr<const SheetLinks> links;
    // After a change of structure the links stay old until the next layout. Then none are passed
    // on, and the receiver has to do without them.
    if (d_->parentsMadeFor == std::pair<quint64, QString>{d_->structureStamp, d_->rootId()}) {
        auto kept = std::make_shared<SheetLinks>(SheetLinks{d_->nodeIndex, d_->parentAt});
        if (kept->describe(nodes))
            links = std::move(kept);
    }
    return SheetLayout(nodes, d_->rootId(), d_->metrics(), std::move(links));
}
NodeMetrics MindMapCanvas::metrics() const { return d_->metrics(); }
platform::StateScope& MindMapCanvas::stateScope() { return d_->scope; }

void MindMapCanvas::setSelectedNodeId(std::optional<QString> id) {
    // Selecting the same node again emits nothing, so a listener that answers canvasChanged by
    // setting the selection does not go round in circles.
    if (d_->selectedNodeId == id)
        return;
    d_->selectedNodeId = std::move(id);
    // The selection is part of the drawn content: it sets a flag on the box and brings up the fold
    // marker.
    d_->contentChanged();
    d_->layOutOverlays();
    emit canvasChanged();
}

void MindMapCanvas::cutNode(const MindMapNode& node) { d_->cutNode(node); }
bool MindMapCanvas::canPasteInto(const MindMapNode& target, const ModelList<MindMapNode>& nodes) const {
    return idealoom::canPasteInto(d_->cutNodeId, target, nodes);
}
void MindMapCanvas::pasteInto(const MindMapNode& target, const ModelList<MindMapNode>& nodes) {
    d_->pasteInto(target, nodes);
}
void MindMapCanvas::cancelCut() { d_->cancelCut(); }

void MindMapCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    d_->paint(painter);
}

void MindMapCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The first resize brings the first layout of a smaller sheet; later ones with the same font
    // and badges only adjust the view.
    d_->dependenciesChanged();
    d_->layOutOverlays();
}

void MindMapCanvas::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Of these events only one that alters the font leads to a layout; after a palette change
    // dependenciesChanged finds the same context and leaves the placement alone.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::StyleChange)
        d_->dependenciesChanged();
}

void MindMapCanvas::zoomToActualSize() {
    State& d = *d_;
    d.ensureLaidOut();
    const QSizeF viewSize(size());
    const std::optional<QPointF> anchor = d.layoutCentre(d.anchorId());
    if (!anchor) {
        // Without an anchor that has a place, the zoom is about the middle of the widget.
        d.view = zoomedTo(d.view, QPointF(width() / 2.0, height() / 2.0), 1.0);
        d.viewChanged();
        return;
    }
    // About the anchor where it is on screen; one that is off screen comes to the middle.
    d.view = anchorVisibleOrCentred(zoomedTo(d.view, d.view.map(*anchor), 1.0), anchor, viewSize);
    d.viewChanged();
}

SemanticSearchBar* MindMapCanvas::searchBar() const {
    return d_->searchBar;
}

void MindMapCanvas::fitSheetToView() {
    d_->ensureLaidOut();
    // The layout's area begins at (0, 0) and has the size the layout reports. It is fitted into
    // freeArea() rather than the whole widget.
    d_->view = fittedInto(QRectF(QPointF(0, 0), d_->layout.size), d_->freeArea());
    d_->viewChanged();
}

}  // namespace idealoom
