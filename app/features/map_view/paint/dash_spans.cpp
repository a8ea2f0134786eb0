#include "features/map_view/paint/dash_spans.h"

#include <algorithm>

namespace idealoom {

namespace {

struct DashGap {
    qreal dash;
    qreal gap;
};

DashGap dashGap(DashPattern pattern) {
    switch (pattern) {
    case DashPattern::dashed:
        return {8, 5};
    case DashPattern::dotted:
        return {2, 4};
    case DashPattern::closeDots:
        return {2, 2};
    case DashPattern::solid:
        break;
    }
    return {0, 0};
}

}  // namespace

std::vector<DashSpan> dashSpans(qreal length, DashPattern pattern) {
    std::vector<DashSpan> spans;
    if (length <= 0)
        return spans;
    if (pattern == DashPattern::solid) {
        spans.push_back({0, length});
        return spans;
    }
    const DashGap step = dashGap(pattern);
    for (qreal at = 0; at < length; at += step.dash + step.gap)
        spans.push_back({at, std::min(at + step.dash, length)});
    return spans;
}

}  // namespace idealoom
