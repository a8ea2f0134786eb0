#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/models/arrow_link_style.h"
#include "core/models/shared_value.h"

namespace idealoom {

struct MindMapEdgeFields {
    QString id{};
    QString mapId{};
    QString sheetId{};
    QString sourceId{};
    QString targetId{};
    std::optional<QString> label{};
    ArrowLinkStyle style{};
};

// A free connector (arrow link) between two nodes of one sheet; only imports make them.
class MindMapEdge : public SharedValue<MindMapEdgeFields> {
public:
    using Fields = MindMapEdgeFields;

    explicit MindMapEdge(Fields fields) : SharedValue(std::move(fields)) {}

    const QString& id() const { return f().id; }
    const QString& mapId() const { return f().mapId; }
    const QString& sheetId() const { return f().sheetId; }
    const QString& sourceId() const { return f().sourceId; }
    const QString& targetId() const { return f().targetId; }
    const std::optional<QString>& label() const { return f().label; }
    const ArrowLinkStyle& style() const { return f().style; }

    // The same connector under another map, every other field shared.
    MindMapEdge copyWith(const QString& mapId) const;

    nlohmann::ordered_json toJson() const;
    QString toJsonText() const;
    // Throws ModelJsonError.
    static MindMapEdge fromJson(const nlohmann::ordered_json& json);
    static MindMapEdge fromJsonText(const QString& text);
};

}  // namespace idealoom
