/*
 * Shows, hides and places the widgets that float over the map. One method lays out the fixed
 * overlays from the current state each time it runs, and the free area is read back from the bars
 * it placed. The hover card has its own path: a changed hover drops the old card and may start a
 * timer, and a separate step looks the node up again and builds the card.
 */
#include <QRect>
#include <algorithm>
#include "platform/ui/busy_indicator.h"

#include "document/layout/strip_html_to_text.h"
#include "features/editor/editor.h"
#include "features/map_view/actions/ai_changes_banner.h"
#include "features/map_view/actions/node_action_bar.h"
#include "features/map_view/canvas/canvas_state.h"
#include "features/map_view/canvas/cut_banner.h"
#include "features/map_view/canvas/empty_sheet_hint.h"
#include "platform/ui/floating_layer.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {

void MindMapCanvas::State::layOutOverlays() {
    const int w = q->width();
    const int h = q->height();
    const bool empty = sheetIsEmpty();
    hint->setVisible(empty);
    if (empty) {
        hint->adjustSize();
        hint->move((w - hint->width()) / 2, (h - hint->height()) / 2);
    }

    if (waiting)
        waiting->move((w - waiting->width()) / 2, (h - waiting->height()) / 2);

    // Placed only while it is a child of the canvas; under another parent its geometry is left
    // alone.
    if (searchBar && searchBar->parentWidget() == q)
        searchBar->setGeometry(searchBar->placementIn(q->rect()));

    const bool cut = cutNodeId.has_value();
    cutBanner->setVisible(cut);
    if (cut) {
        // A cut node that left the sheet (an undo removed it) shows the sheet's first node.
        const MindMapNode* node = findNode(*cutNodeId);
        if (!node && !sheetNodes().empty())
            node = &sheetNodes().front();
        cutBanner->setNodeText(node ? node->text() : QString());
        // Capped at 680, and held at 0 on a canvas narrower than its two margins.
        const int width = std::max(std::min(w - 2 * overlayMargin, 680), 0);
        cutBanner->setGeometry((w - width) / 2, 84, width, cutBanner->sizeHint().height());
        cutBanner->raise();
    }

    const bool selected = selectedNodeId.has_value();
    actionBar->setVisible(selected);
    if (selected) {
        actionBar->refresh();
        actionBar->fitWithin(w);
        // Its fixed size, which fitWithin sets: the layout's hint is taller than the bar.
        const QSize size = actionBar->size().boundedTo(QSize(std::max(w - overlayMargin, 0), h));
        actionBar->setGeometry((w - size.width()) / 2, h - overlayMargin - size.height(), size.width(),
                               size.height());
        actionBar->raise();
    }

    const int pending = int(pendingSet().size());
    if (pending > 0 && !aiBanner) {
        aiBanner = new AiChangesBanner(scope, map.id(), pending, q);
        aiBanner->show();
    }
    if (aiBanner) {
        if (pending == 0) {
            delete aiBanner.data();
        } else {
            aiBanner->setCount(pending);
            const int width = std::max(std::min(w - 2 * overlayMargin, 680), 0);
            const int height = aiBanner->sizeHint().height();
            // Above the action bar, which its scroll bar or a larger text makes taller than 40.
            const int bottom =
                selected ? std::max(72, h - actionBar->geometry().top() + overlayMargin) : overlayMargin;
            // The action bar must have been placed before this, since its top is read. With a
            // height of 600, a bar top at 540 and a margin of 16, bottom is max(72, 76) = 76, so a
            // banner 40 high stands at 484 and ends 16 above the bar.
            aiBanner->setGeometry((w - width) / 2, h - bottom - height, width, height);
            aiBanner->raise();
        }
    }
}

QRectF MindMapCanvas::State::freeArea() const {
    QRectF area(q->rect());
    // The bottom bars stand over the map: what is fitted or centred belongs above them.
    for (const QWidget* bar :
         {static_cast<const QWidget*>(actionBar), static_cast<const QWidget*>(aiBanner.data())}) {
        // isVisibleTo(q) also holds while the canvas itself is still hidden, so the bars count
        // before the first show too. The higher of the two sets the bottom.
        if (bar && bar->isVisibleTo(q))
            area.setBottom(std::min(area.bottom(), qreal(bar->geometry().top() - overlayMargin)));
    }
    return area;
}

// hoverNodeId is kept, so further moves over the same node do not bring the card back until the
// pointer has been elsewhere.
void MindMapCanvas::State::endHover() {
    hoverTimer.stop();
    if (hoverCard)
        hoverCard->remove();
    hoverCard = nullptr;
}

void MindMapCanvas::State::hoverOver(std::optional<QString> id) {
    if (id == hoverNodeId)
        return;
    endHover();
    // Recorded before the checks below, so a node that gets no card is not examined again at every
    // move.
    hoverNodeId = id;
    if (!id || gestureLock() || pressed)
        return;
    const MindMapNode* node = findNode(*id);
    if (!node || !node->detailHtml() || node->detailHtml()->isEmpty())
        return;
    const NodeBoxLayout& box = boxOf(*node);
    const QString text = stripHtmlToText(*node->detailHtml());
    // The text is measured two sizes below the box's font, held between 9 and 11: 14 gives 11, 12
    // gives 10 and 10 gives 9.
    if (detailPreviewIsTruncated(text, std::clamp(box.fontSize - 2, 9.0, 11.0), box.horizontalMargin,
                                 box.maxWidth))
        hoverTimer.start();
}

void MindMapCanvas::State::showHoverCard() {
    if (!hoverNodeId || hoverCard)
        return;
    const MindMapNode* node = findNode(*hoverNodeId);
    const auto rect = screenRectOf(*hoverNodeId);
    auto* host = platform::OverlayHost::of(q);
    if (!node || !rect || !host)
        return;
    platform::FloatingLayer* floating = platform::FloatingLayer::of(host);
    const QRect area = floating->rect();
    if (area.isEmpty())
        return;
    const QRectF nodeRect = floating->mapRectFrom(q, rect->toAlignedRect());
    const DetailHoverCardPlacement place = placeDetailHoverCard(nodeRect, area.size(), view.scale());
    if (place.box.height() <= 0)
        return;
    const NodeBoxLayout& box = boxOf(*node);
    const QString html = node->detailHtml().value_or(QString());
    auto* card = new NodeDetailHoverCard(stripHtmlToText(html), html, box.fontSize * view.scale(),
                                         place.box.width(), place.box.height(), view.scale(), host);
    const QSize size = card->sizeHint();
    card->resize(size);
    // The card can be shorter than the placement box, so above the node it is set against the
    // box's lower edge. With a box from 100 to 300 and a card 120 high, the top is 100 below the
    // node and 180 above it.
    const qreal top = place.below ? place.box.top() : place.box.bottom() - size.height();
    hoverCard =
        floating->insert(card, platform::FloatingPlacement::at(QPoint(int(place.box.left()), int(top))));
}

}  // namespace idealoom
