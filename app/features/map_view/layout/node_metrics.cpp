/*
 * Gives a node's box size from the first of three sources: a size recorded under its id, a cached
 * result for the same content and style, or a fresh NodeBoxLayout computation, which is then
 * cached. The state sits behind a shared pointer, so copies share the cache, while withAiBadges()
 * and withMeasuredSizes() start a new state with an empty one. The base font is fixed within a
 * state, which is why the cache key leaves it out.
 */
#include "features/map_view/layout/node_metrics.h"

#include <QWidget>

#include "core/models/mind_map_node.h"
#include "features/map_view/layout/node_box_layout.h"

namespace idealoom {

struct NodeMetrics::State {
    QFont baseFont;
    QSet<QString> aiBadgedNodeIds;
    QHash<QString, QSizeF> measuredSizes;
    QHash<QString, QSizeF> cache;
};

namespace {

// Seventeen significant digits tell any two doubles apart, so close values never share a key; an
// unset value becomes null, which differs from a set 0.
QString optionalNumber(const std::optional<double>& value) {
    return value ? QString::number(*value, 'g', 17) : QStringLiteral("null");
}

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Free texts carry their length, so that spaces inside them cannot make two contents share a key.
QString counted(const QString& text) {
    return QString::number(text.size()) + u':' + text;
}

// Nodes with equal parts share one cached size whatever their ids. Icons enter by number and a
// note or link by presence alone, so a new property that affects the box has to be added here too.
QString cacheKey(const MindMapNode& node, bool isRoot, bool aiBadged) {
    const NodeStyle& style = node.style();
    QStringList tags;
    for (const QString& tag : node.tags())
        tags << tag;
    const QStringList parts{
        isRoot ? QStringLiteral("r") : QStringLiteral("n"),
        counted(node.text()),
        counted(node.detailHtml().value_or(QString())),
        QString::number(node.icons().size()),
        counted(tags.join(QChar(0x0001))),
        flag(node.noteHtml().has_value()),
        flag(node.link().has_value()),
        flag(aiBadged),
        optionalNumber(style.fontSize()),
        style.fontFamily() ? counted(*style.fontFamily()) : QStringLiteral("null"),
        flag(style.bold()),
        flag(style.italic()),
        optionalNumber(style.maxWidth()),
        optionalNumber(style.horizontalMargin()),
        optionalNumber(style.verticalMargin()),
        optionalNumber(style.borderWidth()),
    };
    return parts.join(u' ');
}

}  // namespace

NodeMetrics::NodeMetrics(QFont baseFont, QSet<QString> aiBadgedNodeIds, QHash<QString, QSizeF> measuredSizes)
    : d_(std::make_shared<State>(State{std::move(baseFont), std::move(aiBadgedNodeIds), std::move(measuredSizes), {}})) {}

NodeMetrics NodeMetrics::fromContext(const QWidget& context, QSet<QString> aiBadgedNodeIds,
                                     QHash<QString, QSizeF> measuredSizes) {
    return NodeMetrics(context.font(), std::move(aiBadgedNodeIds), std::move(measuredSizes));
}

QSizeF NodeMetrics::measure(const MindMapNode& node, bool isRoot) const {
    // A recorded size wins before the content is looked at, so it holds for this id even after the
    // node's text changes.
    if (const auto painted = d_->measuredSizes.constFind(node.id()); painted != d_->measuredSizes.cend())
        return *painted;
    const bool aiBadged = d_->aiBadgedNodeIds.contains(node.id());
    QString key = cacheKey(node, isRoot, aiBadged);
    if (const auto cached = d_->cache.constFind(key); cached != d_->cache.cend())
        return *cached;
    const QSizeF size = NodeBoxLayout::compute(node, isRoot, d_->baseFont, aiBadged).size;
    // The cache is emptied whole once it is past the limit. The check precedes the insert, so it
    // can hold cacheLimit + 1 entries.
    if (static_cast<std::size_t>(d_->cache.size()) > cacheLimit)
        d_->cache.clear();
    d_->cache.insert(std::move(key), size);
    return size;
}

NodeMetrics NodeMetrics::withAiBadges(QSet<QString> aiBadgedNodeIds) const {
    return NodeMetrics(d_->baseFont, std::move(aiBadgedNodeIds), d_->measuredSizes);
}

NodeMetrics NodeMetrics::withMeasuredSizes(QHash<QString, QSizeF> measuredSizes) const {
    return NodeMetrics(d_->baseFont, d_->aiBadgedNodeIds, std::move(measuredSizes));
}

const QFont& NodeMetrics::baseFont() const {
    return d_->baseFont;
}

const QSet<QString>& NodeMetrics::aiBadgedNodeIds() const {
    return d_->aiBadgedNodeIds;
}

const QHash<QString, QSizeF>& NodeMetrics::measuredSizes() const {
    return d_->measuredSizes;
}

std::size_t NodeMetrics::cacheSize() const {
    return static_cast<std::size_t>(d_->cache.size());
}

}  // namespace idealoom
