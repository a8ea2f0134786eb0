#pragma once

#include "features/export/mind_map_exporter.h"

namespace idealoom {

// A Markdown outline of the first sheet: the title as a heading, one list item per node (two
// spaces of indent per level), notes as quotes under their node. Line breaks inside a node text
// become spaces and bracket characters in link text are escaped, so every node stays one item.
class MarkdownExporter : public MindMapExporter {
public:
    QString id() const override { return QStringLiteral("markdown"); }
    QString displayName() const override { return QStringLiteral("Markdown"); }
    QString description() const override {
        return QStringLiteral("Nested list — opens in Obsidian, GitHub, any editor");
    }
    QString extension() const override { return QStringLiteral("md"); }
    QCoro::Task<QByteArray> exportMap(MindMap map) const override;

    static QString outline(const MindMap& map);
};

}  // namespace idealoom
