#include "document/layout/node_metrics.h"

#include <QHashFunctions>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/models/mind_map_node.h"
#include "document/layout/node_box_layout.h"
#include "document/layout/painted_size_index.h"
#include "document/layout/sheet_tree.h"
#include "document/layout/worker_font.h"

namespace idealoom {

using layout::SheetTree;

namespace {

// A content key with its hash, which the cache keeps: moving a thread's entries into the shared
// cache then rehashes no text.
struct ContentKey {
    QString text;
    std::size_t hash;

    explicit ContentKey(QString content) : text(std::move(content)), hash(qHash(text, 0)) {}
    bool operator==(const ContentKey& other) const { return hash == other.hash && text == other.text; }
};

struct KeyHash {
    std::size_t operator()(const ContentKey& key) const noexcept { return key.hash; }
};

using SizesByContent = std::unordered_map<ContentKey, QSizeF, KeyHash>;

// Shared by the copies of one metrics, also by one made for another thread (forOtherThread): the
// lock lets a placement on a worker read and fill the cache while the canvas measures.
struct ContentCache {
    SizesByContent sizes;
    std::size_t limit = NodeMetrics::cacheLimit;
    mutable std::shared_mutex lock;
};

}  // namespace

// Single painted sizes are looked up in the hash itself; a layout that asks for every node of the
// sheet gets an index of them, made at its first such request (a re-layout that re-places only
// what moved needs none).
struct NodeMetrics::State {
    QFont baseFont;
    QSet<QString> aiBadgedNodeIds;
    QHash<QString, QSizeF> measuredSizes;
    std::shared_ptr<ContentCache> cache;
    std::once_flag paintedIndexed;
    std::unique_ptr<layout::PaintedSizeIndex> paintedIndex;

    State(QFont font, QSet<QString> badged, QHash<QString, QSizeF> sizes,
          std::shared_ptr<ContentCache> shared = std::make_shared<ContentCache>())
        : baseFont(std::move(font)),
          aiBadgedNodeIds(std::move(badged)),
          measuredSizes(std::move(sizes)),
          cache(std::move(shared)) {}

    const layout::PaintedSizeIndex& painted() {
        std::call_once(paintedIndexed,
                       [this] { paintedIndex = std::make_unique<layout::PaintedSizeIndex>(measuredSizes); });
        return *paintedIndex;
    }
};

namespace {

// The content parts of a node that decide its size, in one text. Free texts carry their length,
// so that spaces inside them cannot make two contents share a key.
class KeyWriter {
public:
    explicit KeyWriter(qsizetype expected) { key_.reserve(expected); }

    void word(QLatin1String text) { part().append(text); }
    void flag(bool value) { word(value ? QLatin1String("true") : QLatin1String("false")); }
    void number(qint64 value) { part().append(QString::number(value)); }
    void number(const std::optional<double>& value) {
        if (!value)
            return word(QLatin1String("null"));
        part().append(QString::number(*value, 'g', 17));
    }
    void counted(const QString& text) { part().append(QString::number(text.size())).append(u':').append(text); }
    void optionalCounted(const std::optional<QString>& text) {
        if (!text)
            return word(QLatin1String("null"));
        counted(*text);
    }
    QString take() { return std::move(key_); }

private:
    QString& part() {
        if (!key_.isEmpty())
            key_.append(u' ');
        return key_;
    }
    QString key_;
};

// Only what a box shows of its text and detail decides its size (NodeTextBlock::shownPart), so
// the key holds no more of them either.
QString cacheKey(const MindMapNode& node, bool isRoot, bool aiBadged) {
    const NodeStyle& style = node.style();
    const QString text = NodeTextBlock::shownPart(node.text());
    const QString detail = NodeTextBlock::shownPart(node.detailHtml().value_or(QString()));
    KeyWriter key(text.size() + detail.size() + 96);
    key.word(isRoot ? QLatin1String("r") : QLatin1String("n"));
    key.counted(text);
    key.counted(detail);
    key.number(static_cast<qint64>(node.icons().size()));
    QString tags;
    for (const QString& tag : node.tags()) {
        if (!tags.isEmpty())
            tags.append(QChar(0x0001));
        tags.append(tag);
    }
    key.counted(tags);
    key.flag(node.noteHtml().has_value());
    key.flag(node.link().has_value());
    key.flag(aiBadged);
    key.number(style.fontSize());
    key.optionalCounted(style.fontFamily());
    key.flag(style.bold());
    key.flag(style.italic());
    key.number(style.maxWidth());
    key.number(style.horizontalMargin());
    key.number(style.verticalMargin());
    key.number(style.borderWidth());
    // An oval's box is larger than its content's rectangle.
    key.flag(style.shape() == NodeShape::oval);
    return key.take();
}

}  // namespace

NodeMetrics::NodeMetrics(QFont baseFont, QSet<QString> aiBadgedNodeIds, QHash<QString, QSizeF> measuredSizes)
    : d_(std::make_shared<State>(std::move(baseFont), std::move(aiBadgedNodeIds), std::move(measuredSizes))) {}

NodeMetrics NodeMetrics::fromContext(const QWidget& context, QSet<QString> aiBadgedNodeIds,
                                     QHash<QString, QSizeF> measuredSizes) {
    return NodeMetrics(context.font(), std::move(aiBadgedNodeIds), std::move(measuredSizes));
}

QSizeF NodeMetrics::measure(const MindMapNode& node, bool isRoot) const {
    if (!d_->measuredSizes.isEmpty()) {
        if (const auto painted = d_->measuredSizes.constFind(node.id()); painted != d_->measuredSizes.cend())
            return *painted;
    }
    return measureContent(node, isRoot);
}

std::vector<QSizeF> NodeMetrics::measureSheet(const SheetTree& tree,
                                              const std::function<void()>& checkpoint) const {
    const auto count = static_cast<std::size_t>(tree.size());
    std::vector<QSizeF> sizes(count);
    keepWarmFor(count);
    std::vector<char> painted(count, 0);
    if (!d_->measuredSizes.isEmpty())
        d_->painted().findMany(tree.ids(), tree.idHashes(), sizes, painted);
    const auto toMeasure = static_cast<std::ptrdiff_t>(count) - std::count(painted.begin(), painted.end(), 1);
    const int threads = std::clamp(QThread::idealThreadCount(), 1, 4);
    if (toMeasure >= parallelFrom && threads > 1) {
        measureInParallel(tree, sizes, painted, threads, checkpoint);
        return sizes;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (checkpoint && (i & 0x3ff) == 0)
            checkpoint();
        const int index = static_cast<int>(i);
        if (!painted[i])
            sizes[i] = measureContent(tree.node(index), tree.hasRootId(index));
    }
    return sizes;
}

// Text layout is most of the time of measuring a sheet. Each thread takes runs of nodes in turn,
// measures with a font of its own (a font fills caches inside its data as it is used) and keeps
// new sizes in a cache of its own; the shared cache is only read until every thread is done, then
// takes in what they measured.
void NodeMetrics::measureInParallel(const SheetTree& tree, std::vector<QSizeF>& sizes,
                                    const std::vector<char>& painted, int threads,
                                    const std::function<void()>& checkpoint) const {
    constexpr int run = 256;
    const int count = tree.size();
    const ContentCache& sharedCache = *d_->cache;
    const SizesByContent& shared = sharedCache.sizes;
    const QSet<QString>& badged = d_->aiBadgedNodeIds;
    const QString fontText = d_->baseFont.toString();
    const auto fontMask = d_->baseFont.resolveMask();
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<SizesByContent> found(static_cast<std::size_t>(threads));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
    const auto measureRuns = [&](int thread) {
        SizesByContent& own = found[static_cast<std::size_t>(thread)];
        try {
            own.reserve(static_cast<std::size_t>(count / threads + run));
            QFont font;
            font.fromString(fontText);
            font.setResolveMask(fontMask);
            for (int from = next.fetch_add(run); from < count && !failed.load(std::memory_order_relaxed);
                 from = next.fetch_add(run)) {
                if (checkpoint)
                    checkpoint();
                for (int i = from, to = std::min(count, from + run); i < to; ++i) {
                    const auto at = static_cast<std::size_t>(i);
                    if (painted[at])
                        continue;
                    const MindMapNode& node = tree.node(i);
                    const bool isRoot = tree.hasRootId(i);
                    const bool aiBadged = !badged.isEmpty() && badged.contains(node.id());
                    ContentKey key(cacheKey(node, isRoot, aiBadged));
                    std::optional<QSizeF> known;
                    {
                        const std::shared_lock lock(sharedCache.lock);
                        if (const auto cached = shared.find(key); cached != shared.end())
                            known = cached->second;
                    }
                    if (known) {
                        sizes[at] = *known;
                    } else if (const auto mine = own.find(key); mine != own.end()) {
                        sizes[at] = mine->second;
                    } else {
                        sizes[at] = NodeBoxLayout::compute(node, isRoot, font, aiBadged).size;
                        own.emplace(std::move(key), sizes[at]);
                    }
                }
            }
        } catch (...) {
            failures[static_cast<std::size_t>(thread)] = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 1; t < threads; ++t) {
        workers.emplace_back(QThread::create([&measureRuns, t] { measureRuns(t); }));
        workers.back()->start();
    }
    measureRuns(0);
    for (const std::unique_ptr<QThread>& worker : workers) worker->wait();
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    // Reserved first and moved over whole: growing the map step by step rehashes every key.
    ContentCache& cache = *d_->cache;
    const std::unique_lock lock(cache.lock);
    std::size_t incoming = 0;
    for (const SizesByContent& own : found) incoming += own.size();
    if (cache.sizes.size() + incoming > cache.limit)
        cache.sizes.clear();
    cache.sizes.reserve(cache.sizes.size() + incoming);
    for (SizesByContent& own : found) cache.sizes.merge(own);
}

QSizeF NodeMetrics::measureAt(const SheetTree& tree, int index) const {
    if (!d_->measuredSizes.isEmpty()) {
        if (const auto painted = d_->measuredSizes.constFind(tree.node(index).id());
            painted != d_->measuredSizes.cend())
            return *painted;
    }
    return measureContent(tree.node(index), tree.hasRootId(index));
}

void NodeMetrics::keepWarmFor(std::size_t nodeCount) const {
    const std::unique_lock lock(d_->cache->lock);
    d_->cache->limit = std::max(d_->cache->limit, 2 * nodeCount);
}

QSizeF NodeMetrics::measureContent(const MindMapNode& node, bool isRoot) const {
    const bool aiBadged = !d_->aiBadgedNodeIds.isEmpty() && d_->aiBadgedNodeIds.contains(node.id());
    ContentKey key(cacheKey(node, isRoot, aiBadged));
    ContentCache& shared = *d_->cache;
    {
        const std::shared_lock lock(shared.lock);
        if (const auto cached = shared.sizes.find(key); cached != shared.sizes.end())
            return cached->second;
    }
    const QSizeF size = NodeBoxLayout::compute(node, isRoot, d_->baseFont, aiBadged).size;
    const std::unique_lock lock(shared.lock);
    if (shared.sizes.size() > shared.limit)
        shared.sizes.clear();
    shared.sizes.emplace(std::move(key), size);
    return size;
}

NodeMetrics NodeMetrics::withAiBadges(QSet<QString> aiBadgedNodeIds) const {
    return NodeMetrics(d_->baseFont, std::move(aiBadgedNodeIds), d_->measuredSizes);
}

NodeMetrics NodeMetrics::withMeasuredSizes(QHash<QString, QSizeF> measuredSizes) const {
    return NodeMetrics(
        std::make_shared<State>(d_->baseFont, d_->aiBadgedNodeIds, std::move(measuredSizes), d_->cache));
}

NodeMetrics NodeMetrics::forOtherThread() const {
    return NodeMetrics(std::make_shared<State>(fontOfItsOwn(d_->baseFont), d_->aiBadgedNodeIds,
                                               d_->measuredSizes, d_->cache));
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
    const std::shared_lock lock(d_->cache->lock);
    return d_->cache->sizes.size();
}

std::size_t NodeMetrics::cacheCapacity() const {
    const std::shared_lock lock(d_->cache->lock);
    return d_->cache->limit;
}

}  // namespace idealoom
