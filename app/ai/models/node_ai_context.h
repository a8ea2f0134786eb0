#pragma once

#include <QString>

#include "core/models/mind_map.h"

namespace idealoom {

// The first 8 characters of a node's id, or the whole id when it is shorter: the form in which
// every prompt shows node ids and models name nodes back.
QString shortNodeId(const QString& nodeId);

// The two text forms in which a model sees a node or a whole map. Node texts and titles go in
// unescaped: these are prompts, not HTML.
class NodeAiContextFormatter {
public:
    static inline const QString defaultHeading = QStringLiteral("## Connected context (root -> selected node)");

    // The node's chain of ancestors with their siblings, then its children, each with its metadata,
    // looked up among `nodes` (the node's sheet); the node itself need not be among them.
    static QString buildNodeContextBlock(const ModelList<MindMapNode>& nodes, const MindMapNode& node,
                                         const QString& heading = defaultHeading);
    // Every sheet as an indented tree of quoted node texts; collapsed subtrees are left out.
    static QString buildMapContextBlock(const MindMap& map);

    // Stored note or detail HTML as one line of plain text, read as every other reader of it does.
    static QString stripHtml(const QString& html);
    // White space collapsed; more than 220 characters are cut to 220 and "…".
    static QString shorten(const QString& text);
};

}  // namespace idealoom
