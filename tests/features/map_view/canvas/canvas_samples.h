/*
 * Small helpers for canvas tests: node centres built from a table of ids without running a layout,
 * the ids of a node list in order, and test names taken from a row's name field.
 */
#pragma once

#include <QHash>
#include <QPointF>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/models/mind_map_node.h"
#include "core/models/model_list.h"
#include "document/layout/layout_fixture.h"
#include "document/layout/node_centres.h"
#include "document/layout/node_id_index.h"

namespace idealoom::canvas_samples {

// Centres for the listed ids of a sheet, as a layout would give them; other nodes are not laid out.
inline NodeCentres centresFor(const ModelList<MindMapNode>& nodes, const QHash<QString, QPointF>& at) {
    auto index = std::make_shared<NodeIdIndex>(nodes.size());
    std::vector<QPointF> centres(nodes.size());
    std::vector<char> placed(nodes.size(), 0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // The index, the centres and the flags share one position per node, in the order of the
        // list.
        index->insert(nodes[i].id(), int(i));
        if (at.contains(nodes[i].id())) {
            centres[i] = at.value(nodes[i].id());
            // The flag tells a node placed at (0, 0) from one left out, whose centre is also (0,
            // 0).
            placed[i] = 1;
        }
    }
    return NodeCentres(nodes, std::move(index), std::move(centres), std::move(placed));
}

inline QStringList idsOf(const ModelList<MindMapNode>& nodes) {
    QStringList ids;
    for (const MindMapNode& node : nodes)
        ids << node.id();
    return ids;
}

template <typename Row>
std::string rowName(const ::testing::TestParamInfo<Row>& caseInfo) {
    return caseInfo.param.name;
}

}  // namespace idealoom::canvas_samples
