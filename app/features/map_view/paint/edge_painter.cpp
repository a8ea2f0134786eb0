#include "features/map_view/paint/edge_painter.h"

#include <QCoreApplication>
#include <QHash>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/models/color_text.h"
#include "document/layout/node_centres.h"
#include "features/map_view/paint/dash_spans.h"
#include "features/map_view/paint/frame_painter.h"
#include "features/map_view/paint/paint_colors.h"
#include "platform/theme/color_scheme.h"

namespace idealoom {

namespace {

// Enough straight pieces that a dash cut along them lands within a fraction of a unit.
constexpr int flattenSteps = 32;
constexpr qreal headReach = 10;

struct Cubic {
    QPointF from, c1, c2, to;

    QPointF at(qreal t) const {
        const qreal u = 1 - t;
        return u * u * u * from + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * to;
    }
};

Cubic connectorCurve(QPointF from, QPointF to) {
    const qreal a = 0.6 * (to.x() - from.x());
    return {from, QPointF(from.x() + a, from.y()), QPointF(to.x() - a, to.y()), to};
}

// Every connector is one curve scaled from its parent's centre: x = x1 + dx * shapeX(t) and
// y = y1 + dy * shapeY(t), both rising from 0 to 1 as t does.
qreal shapeX(qreal t) {
    const qreal u = 1 - t;
    return 1.8 * u * u * t + 1.2 * u * t * t + t * t * t;
}

qreal shapeY(qreal t) {
    return t * t * (3 - 2 * t);
}

// The t at which a rising shape reaches a value, from a table of the shape.
class ShapeInverse {
public:
    explicit ShapeInverse(qreal (*shape)(qreal)) {
        for (int i = 0; i <= steps; ++i) values_[static_cast<std::size_t>(i)] = shape(qreal(i) / steps);
        for (int b = 0; b <= buckets; ++b)
            firstAbove_[static_cast<std::size_t>(b)] = static_cast<int>(
                std::upper_bound(values_.begin(), values_.end(), qreal(b) / buckets) - values_.begin());
    }

    qreal operator()(qreal value) const {
        if (value <= 0)
            return 0;
        if (value >= 1)
            return 1;
        // A wide fan asks this for every connector at every frame: the search runs only between
        // the entries found for the bounds of the value's bucket, which hold the answer.
        const auto bucket = std::min(static_cast<std::size_t>(value * buckets), std::size_t(buckets - 1));
        const auto above = std::upper_bound(values_.begin() + firstAbove_[bucket],
                                            values_.begin() + firstAbove_[bucket + 1], value);
        const auto i = static_cast<std::size_t>(above - values_.begin());
        const qreal low = values_[i - 1];
        const qreal high = values_[i];
        return (qreal(i - 1) + (value - low) / (high - low)) / steps;
    }

private:
    static constexpr int steps = 4096;
    static constexpr int buckets = 256;
    std::array<qreal, steps + 1> values_{};
    // Bucket b holds the values in [b, b + 1) / buckets; the first entry above its lower bound.
    std::array<int, buckets + 1> firstAbove_{};
};

// The stretch of t over which a connector from `from` to `to` keeps inside the area: a single
// stretch, since the curve rises or falls steadily in both directions. None when it misses.
std::optional<std::pair<qreal, qreal>> visibleStretch(QPointF from, QPointF to, const QRectF& area) {
    static const ShapeInverse inverseX(&shapeX);
    static const ShapeInverse inverseY(&shapeY);
    qreal t0 = 0;
    qreal t1 = 1;
    const auto narrow = [&](qreal start, qreal span, qreal low, qreal high, const ShapeInverse& inverse) {
        if (span == 0)
            return start >= low && start <= high;
        qreal a = (low - start) / span;
        qreal b = (high - start) / span;
        if (a > b)
            std::swap(a, b);
        t0 = std::max(t0, inverse(a));
        t1 = std::min(t1, inverse(b));
        return a <= 1 && b >= 0;
    };
    if (!narrow(from.x(), to.x() - from.x(), area.left(), area.right(), inverseX) ||
        !narrow(from.y(), to.y() - from.y(), area.top(), area.bottom(), inverseY) || t0 > t1)
        return std::nullopt;
    return std::make_pair(t0, t1);
}

// The curve's control points lie within the box of its ends, so the box of the ends bounds it.
bool misses(const std::optional<QRectF>& visible, QPointF a, QPointF b, qreal reach) {
    if (!visible)
        return false;
    // Edge by edge and inline: this runs for every connector of the sheet at every frame.
    return std::max(a.x(), b.x()) + reach < visible->left() ||
           std::min(a.x(), b.x()) - reach > visible->right() ||
           std::max(a.y(), b.y()) + reach < visible->top() ||
           std::min(a.y(), b.y()) - reach > visible->bottom();
}

// The stretch of the segment from p to q inside the rectangle, as parameters along the segment.
std::optional<std::pair<qreal, qreal>> clipSegment(QPointF p, QPointF q, const QRectF& r) {
    qreal t0 = 0;
    qreal t1 = 1;
    const QPointF d = q - p;
    const std::pair<qreal, qreal> sides[] = {{-d.x(), p.x() - r.left()},
                                             {d.x(), r.right() - p.x()},
                                             {-d.y(), p.y() - r.top()},
                                             {d.y(), r.bottom() - p.y()}};
    for (const auto& [towards, room] : sides) {
        if (towards == 0) {
            if (room < 0)
                return std::nullopt;
            continue;
        }
        const qreal t = room / towards;
        if (towards < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    if (t0 > t1)
        return std::nullopt;
    return std::make_pair(t0, t1);
}

// A line thinner than a device pixel is drawn one pixel wide and as much fainter, which is how
// its coverage would blend, at a fraction of the stroking cost. Over an opaque backdrop the
// fainter colour is mixed with it beforehand: the raster engine hands blends of translucent
// colours to its thread pool, which costs more than the blend for lines a pixel wide, while
// opaque ones it writes at once.
QPen strokePen(QColor color, qreal width, qreal scale, Qt::PenCapStyle cap, QColor backdrop) {
    const qreal device = width * scale;
    if (device >= 1)
        return QPen(color, width, Qt::SolidLine, cap, Qt::BevelJoin);
    const qreal alpha = color.alphaF() * device;
    if (backdrop.isValid() && backdrop.alpha() == 255) {
        const auto mix = [alpha](int over, int under) {
            return int(std::lround(over * alpha + under * (1 - alpha)));
        };
        color = QColor(mix(color.red(), backdrop.red()), mix(color.green(), backdrop.green()),
                       mix(color.blue(), backdrop.blue()));
    } else {
        color.setAlphaF(static_cast<float>(alpha));
    }
    QPen pen(color, 0, Qt::SolidLine, cap, Qt::BevelJoin);
    pen.setCosmetic(true);
    return pen;
}

// A curve only a few device pixels across is drawn as up to four straight pieces (one when it is
// level), which stay within a fraction of a pixel of it and stroke several times faster.
constexpr qreal smallCurvePixels = 24;
constexpr qreal pixelsPerPiece = 6;

void addCurve(QPainterPath& path, const Cubic& curve, qreal scale) {
    const QPointF span = curve.to - curve.from;
    if (std::max(std::abs(span.x()), std::abs(span.y())) * scale >= smallCurvePixels) {
        path.cubicTo(curve.c1, curve.c2, curve.to);
        return;
    }
    const qreal rise = std::abs(span.y()) * scale;
    const int pieces = rise < 0.25 ? 1 : std::clamp(static_cast<int>(std::ceil(rise / pixelsPerPiece)) + 1, 2, 4);
    for (int i = 1; i <= pieces; ++i)
        path.lineTo(curve.at(static_cast<qreal>(i) / pieces));
}

QRectF controlBounds(const Cubic& curve) {
    const qreal left = std::min({curve.from.x(), curve.c1.x(), curve.c2.x(), curve.to.x()});
    const qreal right = std::max({curve.from.x(), curve.c1.x(), curve.c2.x(), curve.to.x()});
    const qreal top = std::min({curve.from.y(), curve.c1.y(), curve.c2.y(), curve.to.y()});
    const qreal bottom = std::max({curve.from.y(), curve.c1.y(), curve.c2.y(), curve.to.y()});
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// The two halves of the curve (de Casteljau at t = 0.5): together the very same curve.
std::pair<Cubic, Cubic> halves(const Cubic& c) {
    const QPointF ab = (c.from + c.c1) / 2;
    const QPointF bc = (c.c1 + c.c2) / 2;
    const QPointF cd = (c.c2 + c.to) / 2;
    const QPointF abc = (ab + bc) / 2;
    const QPointF bcd = (bc + cd) / 2;
    const QPointF middle = (abc + bcd) / 2;
    return {Cubic{c.from, ab, abc, middle}, Cubic{middle, bcd, cd, c.to}};
}

// A part that crosses the edge of the visible area is halved until it is this small on screen:
// what is stroked outside the view stays a few pixels per crossing however long the curve is.
constexpr qreal clipPiecePixels = 64;
constexpr int clipDepth = 32;

void addPiece(QPainterPath& path, const Cubic& curve, qreal scale) {
    // Pieces that meet continue one subpath, so joins and caps stay as for the whole curve.
    if (path.isEmpty() || path.currentPosition() != curve.from)
        path.moveTo(curve.from);
    addCurve(path, curve, scale);
}

// Adds the parts of the curve that can reach into the area (the visible rectangle grown by the
// stroke's reach): a part whose control points lie outside it is left out, since the curve keeps
// within their box.
void addVisibleCurve(QPainterPath& path, const Cubic& curve, qreal scale, const std::optional<QRectF>& area,
                     int depth = clipDepth) {
    if (!area)
        return addPiece(path, curve, scale);
    // Compared edge by edge: a level curve has a box without height, which QRectF never sees meet anything.
    const QRectF bounds = controlBounds(curve);
    if (bounds.left() > area->right() || bounds.right() < area->left() || bounds.top() > area->bottom() ||
        bounds.bottom() < area->top())
        return;
    const bool inside = bounds.left() >= area->left() && bounds.right() <= area->right() &&
                        bounds.top() >= area->top() && bounds.bottom() <= area->bottom();
    if (depth == 0 || inside || std::max(bounds.width(), bounds.height()) * scale <= clipPiecePixels)
        return addPiece(path, curve, scale);
    const auto [first, second] = halves(curve);
    addVisibleCurve(path, first, scale, area, depth - 1);
    addVisibleCurve(path, second, scale, area, depth - 1);
}

// From this many connectors stroked one by one, they are stroked in bands of the image at once.
constexpr std::size_t bandedFrom = 64;

// From this many, a window's frame has them stroked aside on workers rather than waiting for them.
constexpr std::size_t asideFrom = 256;

// Where a frame's wide strokes go: the rows of the raster image the painter draws on that the
// repainted region reaches, under the painter's device transform.
struct BandTarget {
    const QImage* image;
    QRegion reach;
    QRect rows;
    QTransform transform;
};

// Nothing where the painter is not a plain raster pass over an image.
std::optional<BandTarget> bandTargetOf(QPainter& painter) {
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || engine->type() != QPaintEngine::Raster || device->devType() != QInternal::Image ||
        painter.hasClipping() || painter.opacity() != 1 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return std::nullopt;
    const auto* image = static_cast<const QImage*>(device);
    QRegion reach = engine->systemClip();
    if (reach.isEmpty())
        reach = QRegion(image->rect());
    reach &= image->rect();
    const QRect rows = reach.boundingRect();
    if (rows.isEmpty())
        return std::nullopt;
    return BandTarget{image, reach, rows, painter.deviceTransform()};
}

// The device rows each curve's stroke can reach: its control points' box, grown by the pen and a
// pixel of antialiasing on either side.
void rowsOfCurves(const std::vector<Cubic>& curves, const QTransform& transform, qreal reachPixels,
                  std::vector<int>& firstRow, std::vector<int>& lastRow) {
    firstRow.resize(curves.size());
    lastRow.resize(curves.size());
    for (std::size_t c = 0; c < curves.size(); ++c) {
        const QRectF box = transform.mapRect(controlBounds(curves[c]));
        firstRow[c] = int(std::floor(std::max<qreal>(box.top() - reachPixels, INT_MIN / 2)));
        lastRow[c] = int(std::ceil(std::min<qreal>(box.bottom() + reachPixels, INT_MAX / 2)));
    }
}

// What one band strokes: the curves, in order, into `height` rows from device row `top`, which
// start at `bits`. The band's rows of the image itself, not a copy (the engine holds no copy to
// detach from). Each band makes its own paths: a path caches what the engine derives from it,
// unguarded. Stops early once `stop` holds.
struct BandStrokes {
    const std::vector<Cubic>& curves;
    const std::vector<int>& firstRow;
    const std::vector<int>& lastRow;
    const QPen& pen;
    qreal scale;
    const std::optional<QRectF>& area;
    const QRegion& reach;
    const QTransform& transform;

    void stroke(uchar* bits, int width, qsizetype bytesPerLine, QImage::Format format, int top, int height,
                const std::atomic<bool>* stop = nullptr) const {
        if (height <= 0)
            return;
        QImage band(bits, width, height, bytesPerLine, format);
        QPainter bandPainter(&band);
        bandPainter.setClipRegion(reach.translated(0, -top) & QRect(0, 0, width, height));
        bandPainter.setTransform(transform * QTransform::fromTranslate(0, -top));
        bandPainter.setRenderHint(QPainter::Antialiasing);
        bandPainter.setPen(pen);
        bandPainter.setBrush(Qt::NoBrush);
        QPainterPath path;
        for (std::size_t c = 0; c < curves.size(); ++c) {
            // A curve whose stroke keeps out of the band's rows puts no pixel in it.
            if (lastRow[c] < top || firstRow[c] >= top + height)
                continue;
            if (stop && stop->load(std::memory_order_relaxed))
                return;
            path.clear();
            addVisibleCurve(path, curves[c], scale, area);
            if (!path.isEmpty())
                bandPainter.drawPath(path);
        }
    }
};

int bandCount() {
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

int bandStart(const QRect& rows, int band, int bands) {
    return rows.top() + int(qint64(rows.height()) * band / bands);
}

// Strokes each curve on its own, in order, straight into the raster image the painter draws on:
// the image's rows in a few bands, each band on a worker through its own painter. The raster
// engine's cost of a wide pen's curve grows with the rows it spans, and a pixel's colour depends
// only on the strokes over it and their order, so bands give the very pixels of one pass. False
// (nothing drawn) where the painter is not a plain raster pass over an image.
bool strokeInBands(QPainter& painter, const std::vector<Cubic>& curves, const QPen& pen, qreal scale,
                   const std::optional<QRectF>& area) {
    const std::optional<BandTarget> target = bandTargetOf(painter);
    const int bands = bandCount();
    if (!target || bands < 2)
        return false;
    const QImage* image = target->image;
    std::vector<int> indices(static_cast<std::size_t>(bands));
    for (int b = 0; b < bands; ++b) indices[std::size_t(b)] = b;
    std::vector<int> firstRow;
    std::vector<int> lastRow;
    rowsOfCurves(curves, target->transform, pen.widthF() * scale / 2 + 2, firstRow, lastRow);
    const BandStrokes strokes{curves, firstRow, lastRow, pen, scale, area, target->reach, target->transform};
    QtConcurrent::blockingMap(indices, [&](int b) {
        const int top = bandStart(target->rows, b, bands);
        strokes.stroke(const_cast<uchar*>(image->constBits()) + qsizetype(top) * image->bytesPerLine(),
                       image->width(), image->bytesPerLine(), image->format(), top,
                       bandStart(target->rows, b + 1, bands) - top);
    });
    return true;
}

bool sameCurve(const Cubic& a, const Cubic& b) {
    const auto same = [](QPointF p, QPointF q) { return p.x() == q.x() && p.y() == q.y(); };
    return same(a.from, b.from) && same(a.c1, b.c1) && same(a.c2, b.c2) && same(a.to, b.to);
}

bool sameTransform(const QTransform& a, const QTransform& b) {
    return a.m11() == b.m11() && a.m12() == b.m12() && a.m13() == b.m13() && a.m21() == b.m21() &&
           a.m22() == b.m22() && a.m23() == b.m23() && a.m31() == b.m31() && a.m32() == b.m32() &&
           a.m33() == b.m33();
}

bool sameArea(const std::optional<QRectF>& a, const std::optional<QRectF>& b) {
    if (!a || !b)
        return !a && !b;
    return a->x() == b->x() && a->y() == b->y() && a->width() == b->width() && a->height() == b->height();
}

// A fan stroked aside: the rows of the image the strokes reach as they were before (`before`)
// and with the strokes (`after`), and everything the strokes were made from. The pixels a paint
// would get by stroking the same curves over the same pixels are the very ones of `after`.
struct AsideFan {
    std::vector<Cubic> curves;
    QPen pen;
    qreal scale = 1;
    std::optional<QRectF> area;
    QRegion reach;
    QRect rows;
    QTransform transform;
    QImage before;
    QImage after;
    std::vector<int> firstRow;
    std::vector<int> lastRow;
    uchar* afterBits = nullptr;  // taken once: a worker's bits() would touch the image's counters
    std::atomic<int> bandsLeft{0};
    std::atomic<bool> dropped{false};

    bool done() const { return bandsLeft.load(std::memory_order_acquire) == 0; }

    bool madeFor(const std::vector<Cubic>& others, const QPen& otherPen, qreal otherScale,
                 const std::optional<QRectF>& otherArea, const BandTarget& target) const {
        return scale == otherScale && pen == otherPen && sameArea(area, otherArea) && reach == target.reach &&
               sameTransform(transform, target.transform) && before.format() == target.image->format() &&
               before.width() == target.image->width() &&
               std::equal(curves.begin(), curves.end(), others.begin(), others.end(), sameCurve);
    }

    // Whether the image's reached pixels are still those the strokes were made over.
    bool over(const QImage& image) const {
        const int bytesPerPixel = image.depth() / 8;
        for (const QRect& r : reach) {
            for (int y = r.top(); y <= r.bottom(); ++y) {
                if (std::memcmp(image.constScanLine(y) + qsizetype(r.left()) * bytesPerPixel,
                                before.constScanLine(y - rows.top()) + qsizetype(r.left()) * bytesPerPixel,
                                std::size_t(r.width()) * std::size_t(bytesPerPixel)) != 0)
                    return false;
            }
        }
        return true;
    }

    void copyInto(const QImage& image) const {
        const int bytesPerPixel = image.depth() / 8;
        auto* bits = const_cast<uchar*>(image.constBits());
        for (const QRect& r : reach) {
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(bits + qsizetype(y) * image.bytesPerLine() + qsizetype(r.left()) * bytesPerPixel,
                            after.constScanLine(y - rows.top()) + qsizetype(r.left()) * bytesPerPixel,
                            std::size_t(r.width()) * std::size_t(bytesPerPixel));
        }
    }
};

// Starts stroking the curves over a copy of the target's rows, in bands on workers; `finished`
// runs on a worker once every band is done.
std::shared_ptr<AsideFan> strokeAside(const std::vector<Cubic>& curves, const QPen& pen, qreal scale,
                                      const std::optional<QRectF>& area, const BandTarget& target,
                                      std::function<void()> finished) {
    auto fan = std::make_shared<AsideFan>();
    fan->curves = curves;
    fan->pen = pen;
    fan->scale = scale;
    fan->area = area;
    fan->reach = target.reach;
    fan->rows = target.rows;
    fan->transform = target.transform;
    fan->before = target.image->copy(0, target.rows.top(), target.image->width(), target.rows.height());
    fan->after = fan->before.copy();
    fan->afterBits = fan->after.bits();
    rowsOfCurves(fan->curves, fan->transform, pen.widthF() * scale / 2 + 2, fan->firstRow, fan->lastRow);
    const int bands = std::max(2, bandCount());
    fan->bandsLeft.store(bands);
    for (int b = 0; b < bands; ++b) {
        QThreadPool::globalInstance()->start([fan, b, bands, finished] {
            const int top = bandStart(fan->rows, b, bands);
            const BandStrokes strokes{fan->curves, fan->firstRow, fan->lastRow, fan->pen,
                                      fan->scale,  fan->area,     fan->reach,   fan->transform};
            const QImage& after = fan->after;
            strokes.stroke(fan->afterBits + qsizetype(top - fan->rows.top()) * after.bytesPerLine(),
                           after.width(), after.bytesPerLine(), after.format(), top,
                           bandStart(fan->rows, b + 1, bands) - top, &fan->dropped);
            if (fan->bandsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
                !fan->dropped.load(std::memory_order_relaxed))
                finished();
        });
    }
    return fan;
}

std::optional<QRectF> grown(const std::optional<QRectF>& visible, qreal reach) {
    return visible ? std::optional<QRectF>(visible->adjusted(-reach, -reach, reach, reach)) : std::nullopt;
}

// Through the painter's own pen: the raster engine takes its fast cosmetic path only for that
// pen, not for one handed to strokePath.
void strokeWith(QPainter& painter, const QPainterPath& path, const QPen& pen) {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void addDashes(QPainterPath& path, const Cubic& curve, DashPattern pattern, const std::optional<QRectF>& area,
               std::vector<QPointF>& points, std::vector<qreal>& lengths) {
    points.clear();
    lengths.clear();
    qreal total = 0;
    for (int i = 0; i <= flattenSteps; ++i) {
        const QPointF p = curve.at(static_cast<qreal>(i) / flattenSteps);
        if (i > 0)
            total += std::hypot(p.x() - points.back().x(), p.y() - points.back().y());
        points.push_back(p);
        lengths.push_back(total);
    }
    const auto pointAt = [&](qreal distance, std::size_t& segment) {
        while (segment + 2 < points.size() && lengths[segment + 1] < distance)
            ++segment;
        const qreal span = lengths[segment + 1] - lengths[segment];
        const qreal t = span > 0 ? (distance - lengths[segment]) / span : 0;
        return points[segment] + (points[segment + 1] - points[segment]) * t;
    };
    // Only the stretches of the line inside the area are cut into dashes: a connector across a
    // big map is seen for a few hundred units of its length.
    std::vector<std::pair<qreal, qreal>> seen;
    if (!area) {
        seen.emplace_back(0, total);
    } else {
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const auto inside = clipSegment(points[i], points[i + 1], *area);
            if (!inside)
                continue;
            const qreal length = lengths[i + 1] - lengths[i];
            const qreal from = lengths[i] + inside->first * length;
            const qreal to = lengths[i] + inside->second * length;
            if (!seen.empty() && from <= seen.back().second + 1)
                seen.back().second = std::max(seen.back().second, to);
            else
                seen.emplace_back(from, to);
        }
    }
    std::size_t segment = 0;
    qreal drawnUpTo = -1;  // a dash that reaches into two stretches is drawn once
    for (const auto& [from, to] : seen) {
        for (const DashSpan& dash : dashSpansWithin(total, pattern, from, to)) {
            if (dash.start <= drawnUpTo)
                continue;
            drawnUpTo = dash.start;
            const QPointF start = pointAt(dash.start, segment);
            const std::size_t inner = segment;
            const QPointF end = pointAt(dash.end, segment);
            // A dash stays within its own length of its start.
            const qreal reach = dash.end - dash.start;
            if (area &&
                !QRectF(start - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach)).intersects(*area))
                continue;
            path.moveTo(start);
            for (std::size_t i = inner + 1; i <= segment; ++i) path.lineTo(points[i]);
            path.lineTo(end);
        }
    }
}

struct ConnectorEnds {
    QPointF from, to;
};

// A free connector's ends: node centres; an end that names a frame lies where the line towards
// the other end leaves the frame's outline. Nothing when an end is neither drawn node nor frame.
std::optional<ConnectorEnds> connectorEnds(const MindMapEdge& edge, const EdgePainter::CentreOf& centreOf,
                                           const EdgePainter::OutlineOf& outlineOf) {
    struct End {
        QPointF point;
        const QRectF* frame = nullptr;
    };
    const auto resolve = [&](const QString& id) -> std::optional<End> {
        if (const QPointF* centre = centreOf(id))
            return End{*centre};
        if (const QRectF* outline = outlineOf ? outlineOf(id) : nullptr)
            return End{outline->center(), outline};
        return std::nullopt;
    };
    const std::optional<End> source = resolve(edge.sourceId());
    const std::optional<End> target = source ? resolve(edge.targetId()) : std::nullopt;
    if (!target)
        return std::nullopt;
    return ConnectorEnds{source->frame ? pointOnOutline(*source->frame, target->point) : source->point,
                         target->frame ? pointOnOutline(*target->frame, source->point) : target->point};
}

// A connector's parent (by list index) and the grid cells in which its stretch in the view
// begins and ends.
struct DrawnStretch {
    int parent;
    qint64 entryX, entryY, exitX, exitY;
    bool operator==(const DrawnStretch&) const = default;
};

struct DrawnStretchHash {
    std::size_t operator()(const DrawnStretch& s) const noexcept {
        return qHashMulti(0, s.parent, s.entryX, s.entryY, s.exitX, s.exitY);
    }
};

// Two connectors of one parent whose stretches in the view begin and end in the same cells of
// this size (device pixels) lie within a fraction of a pixel of each other all along: the second
// adds nothing to see to the first's stroke.
constexpr qreal fanCellPixels = 0.25;

// From this many connectors to look at, the stretches are found on workers.
constexpr std::size_t slicedFrom = 8192;

// What a frame needs to tell where a parent-child connector is drawn.
struct FanView {
    const EdgePainter::IndexedCentres& indexed;
    qreal scale;
    const std::optional<QRectF>& visible;
    const std::optional<QRectF>& area;

    // The connector's parent and, with a known area, the cells its stretch in the area begins
    // and ends in; parent -1 for a connector not drawn.
    DrawnStretch stretchOf(int child) const {
        const DrawnStretch none{-1, 0, 0, 0, 0};
        const auto i = static_cast<std::size_t>(child);
        const int parent = i < indexed.parentAt.size() ? indexed.parentAt[i] : -1;
        if (parent < 0 || !indexed.placedAt[i] || !indexed.placedAt[static_cast<std::size_t>(parent)])
            return none;
        const QPointF from = indexed.centreAt[static_cast<std::size_t>(parent)];
        const QPointF to = indexed.centreAt[i];
        if (misses(visible, from, to, EdgePainter::connectorWidth))
            return none;
        if (!area)
            return {parent, 0, 0, 0, 0};
        // A node with thousands of children draws a fan of curves through the view that lie
        // on one another: a curve whose stretch in the view begins and ends where one drawn
        // before for the same parent does lies within the stroke of that one, and stroking
        // it too would cost as much for nothing to see.
        const auto stretch = visibleStretch(from, to, *area);
        if (!stretch)
            return none;
        // On a grid of a fraction of a device pixel: curves that enter and leave in the same
        // cells lie within that fraction of one another.
        const auto cell = [this](qreal at) {
            return static_cast<qint64>(std::floor(at * scale / fanCellPixels));
        };
        const Cubic curve = connectorCurve(from, to);
        const QPointF entry = curve.at(stretch->first);
        const QPointF exit = curve.at(stretch->second);
        return {parent, cell(entry.x()), cell(entry.y()), cell(exit.x()), cell(exit.y())};
    }
};

}  // namespace

struct EdgePainter::State {
    QColor connector;
    QColor freeConnector;
    QColor backdrop;
    // Reused every frame so that painting allocates only when a sheet grows.
    mutable QPainterPath connectors;
    mutable std::vector<QPointF> points;
    mutable std::vector<qreal> lengths;
    mutable std::vector<QPointF> centreAt;  // by node list index
    mutable std::vector<char> placedAt;
    // Each node's parent as a list index (-1: none or not in the list), for the list it was built from.
    mutable ModelList<MindMapNode> indexedNodes;
    mutable std::vector<int> parentAt;

    void indexParents(const ModelList<MindMapNode>& nodes) const;
    bool takeCentresInOrder(const ModelList<MindMapNode>& nodes, const NodeCentres& centres) const;
    void paintLayer(QPainter& painter, const ModelList<MindMapEdge>& edges, const IndexedCentres& indexed,
                    const CentreOf& centreOf, const std::optional<QRectF>& visible,
                    const OutlineOf& frameOutlineOf) const;
    // Every node of the list, for the walks that look at all connectors.
    mutable std::vector<int> allChildren;
    // The cells in which the connectors drawn in this frame enter and leave the view.
    mutable std::unordered_set<DrawnStretch, DrawnStretchHash> drawnStretches;
    // The connectors of this frame that a wide pen strokes one by one, in order.
    mutable std::vector<Cubic> ownStrokes;
    // Each looked-at connector's stretch, when a wide fan has them found on workers.
    mutable std::vector<DrawnStretch> stretchOf;
    const std::vector<int>& everyIndex(std::size_t count) const;
    // The device whose wide fans are stroked aside, what runs when one is done (held here alone,
    // so that a fan finished after the painter has gone calls nothing), the fan and whether the
    // last paint left it out.
    const QPaintDevice* asideDevice = nullptr;
    std::shared_ptr<std::function<void()>> asideReady;
    mutable std::shared_ptr<AsideFan> aside;
    mutable FanAside fanAside = FanAside::none;
    // Strokes the curves aside or copies them in when done; false when the fan is left out.
    bool drawAside(QPainter& painter, const QPen& pen, qreal scale, const std::optional<QRectF>& area,
                   bool& drawn) const;
};

namespace {

// A dash pattern repeating within fewer device pixels than this is drawn as a fainter whole line.
constexpr qreal unresolvedDashPixels = 1.5;

// Free connectors that share a pen: their curves and chevrons in one path stroked once, their
// discs and squares in one path filled once.
struct FreeBatch {
    QPen pen;
    QColor color;
    QPainterPath strokes;
    QPainterPath fills;
};

// Draws what the batch holds and empties it.
void drawBatch(QPainter& painter, FreeBatch& batch) {
    if (!batch.strokes.isEmpty()) {
        strokeWith(painter, batch.strokes, batch.pen);
        batch.strokes.clear();
    }
    if (!batch.fills.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(batch.color);
        painter.drawPath(batch.fills);
        batch.fills.clear();
        batch.fills.setFillRule(Qt::WindingFill);
    }
}

void addHead(FreeBatch& batch, ArrowType type, QPointF tip, QPointF from) {
    switch (type) {
        case ArrowType::none:
            return;
        case ArrowType::defaultArrow: {
            const qreal theta = std::atan2(tip.y() - from.y(), tip.x() - from.x());
            const qreal length = EdgePainter::chevronLength;
            const qreal angle = EdgePainter::chevronAngle;
            batch.strokes.moveTo(tip - length * QPointF(std::cos(theta - angle), std::sin(theta - angle)));
            batch.strokes.lineTo(tip);
            batch.strokes.lineTo(tip - length * QPointF(std::cos(theta + angle), std::sin(theta + angle)));
            return;
        }
        case ArrowType::circle:
            batch.fills.addEllipse(tip, EdgePainter::discRadius, EdgePainter::discRadius);
            return;
        case ArrowType::square: {
            const qreal side = EdgePainter::squareSide;
            batch.fills.addRect(QRectF(tip.x() - side / 2, tip.y() - side / 2, side, side));
            return;
        }
    }
}

}  // namespace

void EdgePainter::State::indexParents(const ModelList<MindMapNode>& nodes) const {
    if (indexedNodes.isSameList(nodes) && parentAt.size() == nodes.size())
        return;
    QHash<QString, int> indexOf;
    indexOf.reserve(static_cast<qsizetype>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i)
        indexOf.insert(nodes[i].id(), static_cast<int>(i));
    parentAt.assign(nodes.size(), -1);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (const auto& parent = nodes[i].parentId())
            parentAt[i] = indexOf.value(*parent, -1);
    }
    indexedNodes = nodes;
}

// A layout's centres run in the order of the list it was made from and refer to the very same
// node values, so one walk pairs them without looking ids up. False when the lists differ.
bool EdgePainter::State::takeCentresInOrder(const ModelList<MindMapNode>& nodes, const NodeCentres& centres) const {
    auto entry = centres.begin();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        placedAt[i] = 0;
        if (entry == centres.end() || &(*entry).id != &nodes[i].id())
            continue;
        centreAt[i] = (*entry).centre;
        placedAt[i] = 1;
        ++entry;
    }
    return entry == centres.end();
}

EdgePainter::EdgePainter(QColor connectorColor, QColor freeConnectorColor, QColor backdrop)
    : d_(std::make_unique<State>()) {
    d_->connector = connectorColor;
    d_->freeConnector = freeConnectorColor;
    d_->backdrop = backdrop;
}

EdgePainter::EdgePainter(const platform::ColorScheme& scheme)
    : EdgePainter(scheme.outline, scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary,
                  scheme.surface) {}

QColor EdgePainter::connectorColor() const { return d_->connector; }

QColor EdgePainter::freeConnectorColor() const { return d_->freeConnector; }

void EdgePainter::paint(QPainter& painter, const ModelList<MindMapNode>& nodes, const ModelList<MindMapEdge>& edges,
                        const NodeCentres& centres, const std::optional<QRectF>& visible,
                        const OutlineOf& frameOutlineOf) const {
    const State& s = *d_;
    s.centreAt.resize(nodes.size());
    s.placedAt.resize(nodes.size());
    const CentreOf centreOf = [&centres](const QString& id) { return centres.find(id); };
    if (!s.takeCentresInOrder(nodes, centres)) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const QPointF* centre = centres.find(nodes[i].id());
            s.placedAt[i] = centre != nullptr;
            if (centre)
                s.centreAt[i] = *centre;
        }
    }
    s.indexParents(nodes);
    s.paintLayer(painter, edges, {s.centreAt, s.placedAt, s.parentAt, s.everyIndex(nodes.size())}, centreOf,
                 visible, frameOutlineOf);
}

void EdgePainter::paint(QPainter& painter, const ModelList<MindMapNode>& nodes, const ModelList<MindMapEdge>& edges,
                        const CentreOf& centreOf, const std::optional<QRectF>& visible,
                        const OutlineOf& frameOutlineOf) const {
    const State& s = *d_;
    s.centreAt.resize(nodes.size());
    s.placedAt.resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const QPointF* centre = centreOf(nodes[i].id());
        s.placedAt[i] = centre != nullptr;
        if (centre)
            s.centreAt[i] = *centre;
    }
    s.indexParents(nodes);
    s.paintLayer(painter, edges, {s.centreAt, s.placedAt, s.parentAt, s.everyIndex(nodes.size())}, centreOf,
                 visible, frameOutlineOf);
}

const std::vector<int>& EdgePainter::State::everyIndex(std::size_t count) const {
    if (allChildren.size() != count) {
        allChildren.resize(count);
        for (std::size_t i = 0; i < count; ++i) allChildren[i] = int(i);
    }
    return allChildren;
}

void EdgePainter::paint(QPainter& painter, const ModelList<MindMapNode>&, const ModelList<MindMapEdge>& edges,
                        const IndexedCentres& indexed, const CentreOf& centreOf,
                        const std::optional<QRectF>& visible, const OutlineOf& frameOutlineOf) const {
    d_->paintLayer(painter, edges, indexed, centreOf, visible, frameOutlineOf);
}

bool EdgePainter::State::drawAside(QPainter& painter, const QPen& pen, qreal scale,
                                   const std::optional<QRectF>& area, bool& drawn) const {
    drawn = false;
    QPaintEngine* engine = painter.paintEngine();
    if (!asideDevice || !engine || engine->paintDevice() != asideDevice)
        return true;
    const std::optional<BandTarget> target = bandTargetOf(painter);
    if (!target)
        return true;
    if (aside && aside->madeFor(ownStrokes, pen, scale, area, *target) && aside->over(*target->image)) {
        if (!aside->done())
            return false;
        aside->copyInto(*target->image);
        drawn = true;
        return true;
    }
    // A frame that comes before the one stroked aside is done (a drag, a burst of zoom steps) is
    // stroked at once, so that a stream of frames still shows every other one.
    if (aside && !aside->done()) {
        aside->dropped.store(true, std::memory_order_relaxed);
        aside.reset();
        return true;
    }
    aside = strokeAside(ownStrokes, pen, scale, area, *target,
                        [ready = std::weak_ptr<std::function<void()>>(asideReady)] {
                            QMetaObject::invokeMethod(
                                QCoreApplication::instance(),
                                [ready] {
                                    if (const auto call = ready.lock())
                                        (*call)();
                                },
                                Qt::QueuedConnection);
                        });
    return false;
}

void EdgePainter::strokeWideFansAside(const QPaintDevice* device, std::function<void()> ready) {
    State& s = *d_;
    if (s.asideDevice == device && s.asideReady)
        return;
    s.asideDevice = device;
    s.asideReady = std::make_shared<std::function<void()>>(std::move(ready));
}

EdgePainter::FanAside EdgePainter::fanAside() const {
    return d_->fanAside;
}

EdgePainter::~EdgePainter() {
    if (d_->aside)
        d_->aside->dropped.store(true, std::memory_order_relaxed);
}

void EdgePainter::State::paintLayer(QPainter& painter, const ModelList<MindMapEdge>& edges,
                                    const IndexedCentres& indexed, const CentreOf& centreOf,
                                    const std::optional<QRectF>& visible,
                                    const OutlineOf& frameOutlineOf) const {
    const std::vector<QPointF>& centres = indexed.centreAt;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QTransform device = painter.deviceTransform();
    const qreal scale = std::hypot(device.m11(), device.m12());

    // All parent-child connectors share one pen. A pen a pixel or more wide is rasterised as an
    // outline whose cost grows faster than its size (the scan converter walks the whole outline
    // again for every band its cell pool overflows into), so each connector is stroked on its
    // own; a thinner pen takes the cosmetic line path, for which one path of all is cheapest.
    const QPen connectorPen = strokePen(connector, connectorWidth, scale, Qt::RoundCap, backdrop);
    const bool eachOnItsOwn = !connectorPen.isCosmetic();
    painter.setPen(connectorPen);
    painter.setBrush(Qt::NoBrush);
    connectors.clear();
    const std::optional<QRectF> connectorArea = grown(visible, connectorWidth);
    drawnStretches.clear();
    ownStrokes.clear();
    const FanView fan{indexed, scale, visible, connectorArea};
    const std::vector<int>& children = indexed.children;
    // Where each connector enters and leaves the view depends on it alone: a wide fan has these
    // told on workers in slices, and only the walk that keeps the first of each runs in order.
    const bool sliced = connectorArea && children.size() >= slicedFrom && QThread::idealThreadCount() > 1;
    if (sliced) {
        stretchOf.resize(children.size());
        // More slices than threads, so that a thread the machine holds back leaves less undone.
        const int slices = 4 * std::clamp(QThread::idealThreadCount(), 2, 8);
        std::vector<int> indices(static_cast<std::size_t>(slices));
        for (int k = 0; k < slices; ++k) indices[std::size_t(k)] = k;
        QtConcurrent::blockingMap(indices, [&](int k) {
            const std::size_t begin = children.size() * std::size_t(k) / std::size_t(slices);
            const std::size_t end = children.size() * std::size_t(k + 1) / std::size_t(slices);
            for (std::size_t n = begin; n < end; ++n) stretchOf[n] = fan.stretchOf(children[n]);
        });
    }
    // A fan drawn to both sides of its parent takes turns between them.
    std::optional<DrawnStretch> lastStretch;
    std::optional<DrawnStretch> stretchBefore;
    for (std::size_t n = 0; n < children.size(); ++n) {
        const DrawnStretch drawn = sliced ? stretchOf[n] : fan.stretchOf(children[n]);
        if (drawn.parent < 0)
            continue;
        if (connectorArea) {
            // Neighbours in a fan mostly repeat the one before: that is told without the set.
            if (lastStretch == drawn || stretchBefore == drawn || !drawnStretches.insert(drawn).second)
                continue;
            stretchBefore = std::exchange(lastStretch, drawn);
        }
        const Cubic curve = connectorCurve(centres[static_cast<std::size_t>(drawn.parent)],
                                           centres[static_cast<std::size_t>(children[n])]);
        if (eachOnItsOwn) {
            ownStrokes.push_back(curve);
            continue;
        }
        addVisibleCurve(connectors, curve, scale, connectorArea);
    }
    if (!connectors.isEmpty())
        painter.drawPath(connectors);
    fanAside = FanAside::none;
    bool drawnAside = false;
    if (ownStrokes.size() >= asideFrom &&
        !drawAside(painter, connectorPen, scale, connectorArea, drawnAside)) {
        fanAside = FanAside::pending;
        painter.restore();
        return;
    }
    if (ownStrokes.size() >= asideFrom && asideDevice && painter.paintEngine() &&
        painter.paintEngine()->paintDevice() == asideDevice)
        fanAside = drawnAside ? FanAside::copied : FanAside::atOnce;
    if (!drawnAside && (ownStrokes.size() < bandedFrom ||
                        !strokeInBands(painter, ownStrokes, connectorPen, scale, connectorArea))) {
        for (const Cubic& curve : ownStrokes) {
            addVisibleCurve(connectors, curve, scale, connectorArea);
            if (!connectors.isEmpty()) {
                painter.drawPath(connectors);
                connectors.clear();
            }
        }
    }

    std::vector<FreeBatch> batches;
    std::map<std::pair<QRgb, qreal>, std::size_t> batchOf;
    for (const MindMapEdge& edge : edges) {
        const std::optional<ConnectorEnds> ends = connectorEnds(edge, centreOf, frameOutlineOf);
        if (!ends)
            continue;
        const QPointF* from = &ends->from;
        const QPointF* to = &ends->to;
        const ArrowLinkStyle& style = edge.style();
        const qreal width = style.width().value_or(defaultFreeWidth);
        if (misses(visible, *from, *to, std::max(width, headReach)))
            continue;
        const QColor color = (style.color() ? parseColorText(*style.color()) : std::nullopt).value_or(freeConnector);
        const auto batchFor = [&](QColor ofColor) {
            const auto [slot, added] = batchOf.try_emplace({ofColor.rgba(), width}, batches.size());
            if (added) {
                batches.push_back({strokePen(ofColor, width, scale, Qt::FlatCap, backdrop), ofColor, {}, {}});
                batches.back().fills.setFillRule(Qt::WindingFill);
            }
            return slot->second;
        };
        const std::size_t heads = batchFor(color);
        // Dashes whose pattern repeats within a pixel and a half cannot be told apart:
        // the line is drawn whole, as much fainter as the gaps leave uninked.
        const DashPattern dash = style.dash();
        const bool blurred = dash != DashPattern::solid && dashPeriod(dash) * scale < unresolvedDashPixels;
        const std::size_t line = blurred ? batchFor(withOpacity(color, dashShare(dash))) : heads;
        const Cubic curve = connectorCurve(*from, *to);
        if (dash == DashPattern::solid || blurred)
            addVisibleCurve(batches[line].strokes, curve, scale, grown(visible, width));
        else
            addDashes(batches[line].strokes, curve, dash, grown(visible, width), points, lengths);
        FreeBatch& batch = batches[heads];
        // A head keeps within its reach of its tip.
        const std::optional<QRectF> headArea = grown(visible, headReach);
        if (!headArea || headArea->contains(*to))
            addHead(batch, style.endArrow(), *to, *from);
        if (!headArea || headArea->contains(*from))
            addHead(batch, style.startArrow(), *from, *to);
        // As for the connectors above: a wide pen's batch is drawn connector by connector.
        for (const std::size_t used : {line, heads}) {
            if (!batches[used].pen.isCosmetic())
                drawBatch(painter, batches[used]);
        }
    }
    for (FreeBatch& batch : batches) drawBatch(painter, batch);
    painter.restore();
}

}  // namespace idealoom
