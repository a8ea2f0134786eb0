#pragma once

#include "core/storage/boundary_records.h"
#include "core/storage/edge_records.h"
#include "core/storage/map_records.h"
#include "core/storage/named_style_records.h"
#include "core/storage/node_records.h"
#include "core/storage/sheet_records.h"

#include <QString>

namespace idealoom {

class Boundary;
class MindMap;
class MindMapEdge;
class MindMapNode;
class NamedStyle;
class Sheet;
template <typename T>
class ModelList;

// How the structured values of a node become their JSON texts. Made anew for every node by
// default; an import, whose thousands of nodes share a few values, keeps the texts it made.
class NodeJsonTexts {
public:
    virtual ~NodeJsonTexts() = default;
    virtual QString style(const MindMapNode& node);
    virtual QString textList(const ModelList<QString>& list);
    virtual QString attributes(const MindMapNode& node);
};

// The update records that a whole-map save writes, with every column given. A node's record leaves
// `embedding` absent, so that saving a map again keeps the stored embeddings; structured fields
// become compact JSON texts in the models' key order.
MapsCompanion mapToCompanion(const MindMap& map);
SheetsCompanion sheetToCompanion(const Sheet& sheet);
NodesCompanion nodeToCompanion(const MindMapNode& node);
NodesCompanion nodeToCompanion(const MindMapNode& node, NodeJsonTexts& texts);
EdgesCompanion edgeToCompanion(const MindMapEdge& edge);
NamedStylesCompanion namedStyleToCompanion(const NamedStyle& style);
BoundariesCompanion boundaryToCompanion(const Boundary& boundary);

}  // namespace idealoom
