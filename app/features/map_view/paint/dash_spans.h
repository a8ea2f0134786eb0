#pragma once

#include <QtGlobal>
#include <vector>

#include "core/models/model_enums.h"

namespace idealoom {

// One drawn piece of a dashed line, as distances along it.
struct DashSpan {
    qreal start = 0;
    qreal end = 0;
};

// The drawn pieces of a line of `length` in a dash pattern, starting with a dash; the last one
// is cut at the end. Solid is one span over the whole length; nothing for a length of 0 or less.
std::vector<DashSpan> dashSpans(qreal length, DashPattern pattern);
// The length of one dash and the gap after it (0 for solid), and the share of the line that
// the dashes ink (1 for solid).
qreal dashPeriod(DashPattern pattern);
qreal dashShare(DashPattern pattern);
// Only the spans that reach into [from, to]: a long line seen in part costs what is seen.
std::vector<DashSpan> dashSpansWithin(qreal length, DashPattern pattern, qreal from, qreal to);

}  // namespace idealoom
