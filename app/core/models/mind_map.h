#pragma once

#include <QString>
#include <optional>

#include "core/models/boundary.h"
#include "core/models/local_date_time.h"
#include "core/models/map_properties.h"
#include "core/models/mind_map_edge.h"
#include "core/models/mind_map_node.h"
#include "core/models/model_enums.h"
#include "core/models/model_list.h"
#include "core/models/named_style.h"
#include "core/models/shared_value.h"
#include "core/models/sheet.h"

namespace idealoom {

// Build with designated initialisers in this order; createdAt and modifiedAt must be given.
struct MindMapFields {
    QString id{};
    QString title{};
    SourceFormat sourceFormat = SourceFormat::native;
    LocalDateTime createdAt;
    LocalDateTime modifiedAt;
    std::optional<LocalDateTime> lastOpened{};  // carried through load and save, set by nobody
    ModelList<Sheet> sheets{};
    ModelList<MindMapNode> nodes{};  // the nodes of all sheets
    ModelList<MindMapEdge> edges{};
    ModelList<NamedStyle> namedStyles{};
    ModelList<Boundary> boundaries{};
    MapProperties properties{};  // the shared default unless an import gives its own
};

// One map. It has no JSON form: it is stored and loaded row by row.
class MindMap : public SharedValue<MindMapFields> {
public:
    using Fields = MindMapFields;

    explicit MindMap(Fields fields) : SharedValue(std::move(fields)) {}

    const QString& id() const { return f().id; }
    const QString& title() const { return f().title; }
    SourceFormat sourceFormat() const { return f().sourceFormat; }
    const LocalDateTime& createdAt() const { return f().createdAt; }
    const LocalDateTime& modifiedAt() const { return f().modifiedAt; }
    const std::optional<LocalDateTime>& lastOpened() const { return f().lastOpened; }
    const ModelList<Sheet>& sheets() const { return f().sheets; }
    const ModelList<MindMapNode>& nodes() const { return f().nodes; }
    const ModelList<MindMapEdge>& edges() const { return f().edges; }
    const ModelList<NamedStyle>& namedStyles() const { return f().namedStyles; }
    const ModelList<Boundary>& boundaries() const { return f().boundaries; }
    const MapProperties& properties() const { return f().properties; }

    // A new list on every call, in the map's order; nothing is cached.
    ModelList<MindMapNode> nodesForSheet(const QString& sheetId) const;
    ModelList<MindMapEdge> edgesForSheet(const QString& sheetId) const;

    // The only copy: the given nodes, every other field (lists and properties) shared.
    MindMap copyWith(ModelList<MindMapNode> nodes) const;
};

}  // namespace idealoom
