#pragma once

#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>

namespace idealoom {

// The "action" values of the map-edit reply format, in this order.
enum class MapEditAction { addChild, renameNode, deleteNode, appendDetail, appendNote, setLink };

// "addChild" and so on, as the reply format spells them.
QString mapEditActionName(MapEditAction action);
// "MapEditAction.addChild".
QString toString(MapEditAction action);
std::optional<MapEditAction> mapEditActionNamed(const QString& name);

// An "action" that names none of the six actions.
class MapEditFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A known key whose value is present but not text.
class MapEditTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MapEdit;
using MapEditList = QList<MapEdit>;

// One change that a model proposes. Ids are whatever the model wrote (short ids, full ids, tempIds
// of the same reply); the applier resolves them.
struct MapEdit {
    MapEditAction action = MapEditAction::addChild;
    std::optional<QString> nodeId{};
    std::optional<QString> parentId{};
    std::optional<QString> text{};
    std::optional<QString> url{};
    std::optional<QString> tempId{};

    // The fields its action needs are present and hold at least one character.
    bool isValid() const;

    // Throws MapEditFormatError for an unknown action and MapEditTypeError for a non-text value;
    // square brackets are taken out of the ids.
    static MapEdit fromJson(const nlohmann::ordered_json& json);

    // The baseline parse: fenced json blocks, else a bare object around "mapEdits", else the whole
    // reply. At least one edit, all valid, or none. Never throws.
    static std::optional<MapEditList> parseMapEdits(const QString& reply);

    friend bool operator==(const MapEdit&, const MapEdit&) = default;
};

// A readable form for test output and logs.
QString toString(const MapEdit& edit);

}  // namespace idealoom
