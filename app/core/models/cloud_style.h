/*
 * Declares the two fields of a cloud's look and the read-only value class that wraps them and
 * converts them to and from JSON.
 */
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/models/model_enums.h"
#include "core/models/shared_value.h"

namespace idealoom {

struct CloudStyleFields {
    // When absent, no key is written, so a reader can tell "no colour given" from an empty text.
    std::optional<QString> color{};
    CloudShape shape = CloudShape::arc;
};

// A cloud outline around a node's box.
class CloudStyle : public SharedValue<CloudStyleFields> {
public:
    using Fields = CloudStyleFields;

    CloudStyle();
    explicit CloudStyle(Fields fields) : SharedValue(std::move(fields)) {}

    const std::optional<QString>& color() const { return f().color; }
    CloudShape shape() const { return f().shape; }

    nlohmann::ordered_json toJson() const;
    QString toJsonText() const;
    // Throws ModelJsonError.
    static CloudStyle fromJson(const nlohmann::ordered_json& json);
    static CloudStyle fromJsonText(const QString& text);
};

}  // namespace idealoom
