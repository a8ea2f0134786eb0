#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "core/models/model_list.h"
#include "core/models/shared_value.h"

namespace idealoom {

struct MapPropertiesFields {
    ModelList<QString> edgeColorConfiguration{};  // colour texts for branch lines
    bool autoCompactLayout = false;
    bool showNoteIcons = true;
    bool showIconsBesideNodes = true;
    bool showTagsUnderNodes = true;
    bool fitToViewport = false;
};

// The map-wide display options an imported file gives. Written with the map, never read back:
// every loaded map carries the one shared default.
class MapProperties : public SharedValue<MapPropertiesFields> {
public:
    using Fields = MapPropertiesFields;

    // The one shared default value; isSameObject tells whether a map still holds it.
    MapProperties();
    explicit MapProperties(Fields fields) : SharedValue(std::move(fields)) {}
    static const MapProperties& defaultValue();

    const ModelList<QString>& edgeColorConfiguration() const { return f().edgeColorConfiguration; }
    bool autoCompactLayout() const { return f().autoCompactLayout; }
    bool showNoteIcons() const { return f().showNoteIcons; }
    bool showIconsBesideNodes() const { return f().showIconsBesideNodes; }
    bool showTagsUnderNodes() const { return f().showTagsUnderNodes; }
    bool fitToViewport() const { return f().fitToViewport; }

    nlohmann::ordered_json toJson() const;
    QString toJsonText() const;
    // Throws ModelJsonError.
    static MapProperties fromJson(const nlohmann::ordered_json& json);
    static MapProperties fromJsonText(const QString& text);
};

}  // namespace idealoom
