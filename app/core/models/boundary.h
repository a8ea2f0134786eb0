/*
 * Declares a group frame as a plain struct of fields, wrapped in a read-only value class that can
 * be written to and read from JSON.
 */
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/models/model_list.h"
#include "core/models/shared_value.h"

namespace idealoom {

// The struct checks nothing itself: the rule that the three ids must be given is applied only in
// fromJson.
struct BoundaryFields {
    QString id{};
    QString mapId{};
    QString sheetId{};
    // Holds ids, not nodes, so a change to a node does not show here.
    ModelList<QString> nodeIds{};
    std::optional<QString> title{};
};

// A frame drawn around a group of nodes of one sheet; only imports make them.
class Boundary : public SharedValue<BoundaryFields> {
public:
    using Fields = BoundaryFields;

    explicit Boundary(Fields fields) : SharedValue(std::move(fields)) {}

    const QString& id() const { return f().id; }
    const QString& mapId() const { return f().mapId; }
    const QString& sheetId() const { return f().sheetId; }
    const ModelList<QString>& nodeIds() const { return f().nodeIds; }
    const std::optional<QString>& title() const { return f().title; }

    nlohmann::ordered_json toJson() const;
    QString toJsonText() const;
    // Throws ModelJsonError.
    static Boundary fromJson(const nlohmann::ordered_json& json);
    static Boundary fromJsonText(const QString& text);
};

}  // namespace idealoom
