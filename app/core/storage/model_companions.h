#pragma once

#include "core/storage/boundary_records.h"
#include "core/storage/edge_records.h"
#include "core/storage/map_records.h"
#include "core/storage/named_style_records.h"
#include "core/storage/node_records.h"
#include "core/storage/sheet_records.h"

namespace idealoom {

class Boundary;
class MindMap;
class MindMapEdge;
class MindMapNode;
class NamedStyle;
class Sheet;

// The update records that a whole-map save writes, with every column given. A node's record leaves
// `embedding` absent, so that saving a map again keeps the stored embeddings; structured fields
// become compact JSON texts in the models' key order.
MapsCompanion mapToCompanion(const MindMap& map);
SheetsCompanion sheetToCompanion(const Sheet& sheet);
NodesCompanion nodeToCompanion(const MindMapNode& node);
EdgesCompanion edgeToCompanion(const MindMapEdge& edge);
NamedStylesCompanion namedStyleToCompanion(const NamedStyle& style);
BoundariesCompanion boundaryToCompanion(const Boundary& boundary);

}  // namespace idealoom
