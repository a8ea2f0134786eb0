#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "core/models/shared_value.h"

namespace idealoom {

struct SheetFields {
    QString id{};
    QString mapId{};
    QString title{};
    QString rootNodeId{};
    qint64 displayOrder = 0;  // place among the map's sheets, from 0
};

// One page of a map, holding one tree of nodes.
class Sheet : public SharedValue<SheetFields> {
public:
    using Fields = SheetFields;

    explicit Sheet(Fields fields) : SharedValue(std::move(fields)) {}

    const QString& id() const { return f().id; }
    const QString& mapId() const { return f().mapId; }
    const QString& title() const { return f().title; }
    const QString& rootNodeId() const { return f().rootNodeId; }
    qint64 displayOrder() const { return f().displayOrder; }

    nlohmann::ordered_json toJson() const;
    QString toJsonText() const;
    // Every key is required. Throws ModelJsonError.
    static Sheet fromJson(const nlohmann::ordered_json& json);
    static Sheet fromJsonText(const QString& text);
};

}  // namespace idealoom
