#pragma once

#include <QFont>
#include <QHash>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <cstddef>
#include <memory>
#include <vector>

class QWidget;

namespace idealoom {

class MindMapNode;
class SheetTree;

// The one measure of a node box for everyone who places nodes (canvas, commands, AI applier,
// import, templates, migration). Sizes come from NodeBoxLayout in the base font without the
// user's text scale; a size at which the box was last painted wins. Copies share one cache, so
// a copy is cheap and warm; with* operations make a new metrics object with an empty cache.
// Interface thread only.
class NodeMetrics {
public:
    static constexpr std::size_t cacheLimit = 4000;

    explicit NodeMetrics(QFont baseFont, QSet<QString> aiBadgedNodeIds = {}, QHash<QString, QSizeF> measuredSizes = {});

    // The context's font is the base font: the canvas carries the unscaled application font.
    static NodeMetrics fromContext(const QWidget& context, QSet<QString> aiBadgedNodeIds = {},
                                   QHash<QString, QSizeF> measuredSizes = {});

    QSizeF measure(const MindMapNode& node, bool isRoot) const;
    // measure() of every node of the sheet by list index (the root and nodes with its id as the
    // root), with the painted sizes looked up from the ids the tree has already hashed.
    std::vector<QSizeF> measureSheet(const SheetTree& tree) const;

    NodeMetrics withAiBadges(QSet<QString> aiBadgedNodeIds) const;
    NodeMetrics withMeasuredSizes(QHash<QString, QSizeF> measuredSizes) const;

    const QFont& baseFont() const;
    const QSet<QString>& aiBadgedNodeIds() const;
    const QHash<QString, QSizeF>& measuredSizes() const;
    std::size_t cacheSize() const;

private:
    struct State;

    QSizeF measureContent(const MindMapNode& node, bool isRoot) const;

    std::shared_ptr<State> d_;
};

}  // namespace idealoom
