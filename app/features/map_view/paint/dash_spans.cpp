/*
 * Turns a dash pattern into start and end distances along a line. One table of dash and gap
 * lengths feeds the period, the inked share and the spans, so the three agree.
 */
#include "features/map_view/paint/dash_spans.h"

#include <algorithm>
#include <cmath>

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

qreal dashPeriod(DashPattern pattern) {
    const DashGap d = dashGap(pattern);
    return d.dash + d.gap;
}

qreal dashShare(DashPattern pattern) {
    const DashGap d = dashGap(pattern);
    return d.dash + d.gap > 0 ? d.dash / (d.dash + d.gap) : 1;
}

std::vector<DashSpan> dashSpans(qreal length, DashPattern pattern) {
    return dashSpansWithin(length, pattern, 0, length);
}

std::vector<DashSpan> dashSpansWithin(qreal length, DashPattern pattern, qreal from, qreal to) {
    std::vector<DashSpan> spans;
    if (length <= 0 || to < from)
        return spans;
    if (pattern == DashPattern::solid) {
        spans.push_back({0, length});
        return spans;
    }
    const DashGap step = dashGap(pattern);
    const qreal period = step.dash + step.gap;
    const qreal last = std::min(to, length);
    // Starts at the period that holds from. Dashed is 8 drawn and 5 blank: length 45 with the
    // range 30 to 50 starts at 26, gives 26 to 34 and 39 to 45 (cut from 47), and stops at 52.
    for (qreal at = std::max(0.0, std::floor(from / period)) * period; at < length && at <= last;
         at += period) {
        if (at + step.dash >= from)
            spans.push_back({at, std::min(at + step.dash, length)});
    }
    return spans;
}

}  // namespace idealoom
