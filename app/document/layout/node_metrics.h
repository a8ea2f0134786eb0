#pragma once

#include <QFont>
#include <QHash>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace idealoom {

namespace layout {
class SheetTree;
}

class MindMapNode;

// The one measure of a node box for everyone who places nodes (canvas, commands, AI applier,
// import, templates, migration). Sizes come from NodeBoxLayout in the base font without the
// user's text scale; a size at which the box was last painted wins. Copies share one cache, so
// a copy is cheap and warm. The cache is keyed by content alone, so withMeasuredSizes keeps it
// (painted sizes never enter it); withAiBadges starts empty. One thread at a time for a metrics and
// its copies: measureSheet may use worker threads of its own, each with a font and a cache of its
// own; forOtherThread gives a metrics for one other thread.
class NodeMetrics {
public:
    // The fewest entries the cache holds before it is emptied; a sheet measured whole raises the
    // limit to twice its node count, so that re-layouts of a large sheet stay warm.
    static constexpr std::size_t cacheLimit = 4000;
    // Sheets with at least this many boxes to measure (not painted) are measured on several threads.
    static constexpr int parallelFrom = 4000;

    explicit NodeMetrics(QFont baseFont, QSet<QString> aiBadgedNodeIds = {}, QHash<QString, QSizeF> measuredSizes = {});

    // The context's font is the base font: the canvas carries the unscaled application font.
    static NodeMetrics fromContext(const QWidget& context, QSet<QString> aiBadgedNodeIds = {},
                                   QHash<QString, QSizeF> measuredSizes = {});

    QSizeF measure(const MindMapNode& node, bool isRoot) const;
    // measure() of every node of the sheet by list index (the root and nodes with its id as the
    // root), with the painted sizes looked up from the ids the tree has already hashed. A large
    // sheet is measured on up to four threads, with the same sizes; what they measured enters the
    // shared cache. checkpoint, if given, runs on every measuring thread now and then and may
    // throw to stop the measuring: the first exception comes back from here.
    std::vector<QSizeF> measureSheet(const layout::SheetTree& tree,
                                     const std::function<void()>& checkpoint = {}) const;
    // measure() of one node of the sheet by list index, as measureSheet gives it.
    QSizeF measureAt(const layout::SheetTree& tree, int index) const;
    // Raises the cache limit as measuring a sheet of that many nodes whole does.
    void keepWarmFor(std::size_t nodeCount) const;

    // The same measure for use on another thread while this one goes on being used here: a font of
    // its own, the same cache. Made on this one's thread.
    NodeMetrics forOtherThread() const;
    NodeMetrics withAiBadges(QSet<QString> aiBadgedNodeIds) const;
    NodeMetrics withMeasuredSizes(QHash<QString, QSizeF> measuredSizes) const;

    const QFont& baseFont() const;
    const QSet<QString>& aiBadgedNodeIds() const;
    const QHash<QString, QSizeF>& measuredSizes() const;
    std::size_t cacheSize() const;
    std::size_t cacheCapacity() const;

private:
    struct State;

    explicit NodeMetrics(std::shared_ptr<State> state) : d_(std::move(state)) {}
    QSizeF measureContent(const MindMapNode& node, bool isRoot) const;
    void measureInParallel(const layout::SheetTree& tree, std::vector<QSizeF>& sizes,
                           const std::vector<char>& painted, int threads,
                           const std::function<void()>& checkpoint) const;

    std::shared_ptr<State> d_;
};

}  // namespace idealoom
