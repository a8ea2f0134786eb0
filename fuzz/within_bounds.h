/*
 * Goes through a parsed map's nodes, then its edges, and stops at the first text longer than its
 * limit, so that a fuzz target can trap on a false result. Lengths are QString sizes, counted in
 * UTF-16 code units, and a text exactly at its limit passes.
 */
#pragma once

#include "core/models/mind_map.h"
#include "parsers/shared/text_bounds.h"

// Whether every text of the map keeps the bounds the readers promise.
inline bool withinTextBounds(const idealoom::MindMap& map) {
    namespace bounds = idealoom::text_bounds;
    // An absent text fits any limit, so a node without a note or link passes.
    const auto fits = [](const std::optional<QString>& text, qsizetype limit) {
        return !text || text->size() <= limit;
    };
    for (const idealoom::MindMapNode& node : map.nodes()) {
        if (node.text().size() > bounds::nodeText || !fits(node.noteHtml(), bounds::richText) ||
            !fits(node.detailHtml(), bounds::richText) || !fits(node.link(), bounds::otherText))
            return false;
        for (const idealoom::NodeAttribute& attribute : node.attributes()) {
            if (attribute.key().size() > bounds::otherText || attribute.value().size() > bounds::otherText)
                return false;
        }
        for (const QString& tag : node.tags()) {
            if (tag.size() > bounds::otherText)
                return false;
        }
    }
    for (const idealoom::MindMapEdge& edge : map.edges()) {
        if (edge.targetId().size() > bounds::otherText || !fits(edge.label(), bounds::otherText))
            return false;
    }
    return true;
}
