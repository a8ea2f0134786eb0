#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/models/cloud_style.h"
#include "core/models/edge_style.h"
#include "core/models/local_date_time.h"
#include "core/models/model_enums.h"
#include "core/models/model_list.h"
#include "core/models/node_attribute.h"
#include "core/models/node_style.h"
#include "core/models/shared_value.h"

namespace idealoom {

// Build with designated initialisers in this order; createdAt and modifiedAt must be given.
struct MindMapNodeFields {
    QString id{};
    QString mapId{};
    QString sheetId{};
    std::optional<QString> parentId{};  // absent for a sheet's root
    QString text{};
    std::optional<QString> noteHtml{};
    std::optional<QString> detailHtml{};
    std::optional<QString> imageRef{};
    std::optional<QString> link{};
    std::optional<double> positionX{};  // centre minus the sheet root's centre; absent with positionY
    std::optional<double> positionY{};
    bool collapsed = false;
    PositionSide positionSide = PositionSide::bottomOrRight;
    NodeType nodeType = NodeType::normal;
    LocalDateTime createdAt;
    LocalDateTime modifiedAt;
    NodeStyle style{};
    std::optional<EdgeStyle> edgeStyle{};  // absent: the painter's default line
    ModelList<QString> icons{};
    ModelList<QString> tags{};
    ModelList<NodeAttribute> attributes{};
    std::optional<CloudStyle> cloud{};
    std::optional<QString> localisedStyleRef{};  // a NamedStyle name, kept unchanged
    ModelList<QString> summaryOf{};
};

class MindMapNode : public SharedValue<MindMapNodeFields> {
public:
    using Fields = MindMapNodeFields;

    // A value not given keeps the node's own, so only the clear flags make a field absent; a flag
    // wins over a value for the same field. Every other field is taken over: code that changes
    // one of them builds a new node from fields().
    struct Changes {
        std::optional<QString> mapId{};
        std::optional<QString> parentId{};
        std::optional<QString> text{};
        std::optional<QString> noteHtml{};
        std::optional<QString> detailHtml{};
        std::optional<QString> link{};
        std::optional<double> positionX{};
        std::optional<double> positionY{};
        std::optional<PositionSide> positionSide{};
        std::optional<NodeType> nodeType{};
        std::optional<NodeStyle> style{};
        std::optional<ModelList<QString>> icons{};
        std::optional<ModelList<QString>> tags{};
        std::optional<ModelList<QString>> summaryOf{};
        bool clearNote = false;
        bool clearDetail = false;
        bool clearLink = false;
        bool clearPosition = false;  // both coordinates
    };

    explicit MindMapNode(Fields fields) : SharedValue(std::move(fields)) {}

    const QString& id() const { return f().id; }
    const QString& mapId() const { return f().mapId; }
    const QString& sheetId() const { return f().sheetId; }
    const std::optional<QString>& parentId() const { return f().parentId; }
    const QString& text() const { return f().text; }
    const std::optional<QString>& noteHtml() const { return f().noteHtml; }
    const std::optional<QString>& detailHtml() const { return f().detailHtml; }
    const std::optional<QString>& imageRef() const { return f().imageRef; }
    const std::optional<QString>& link() const { return f().link; }
    const std::optional<double>& positionX() const { return f().positionX; }
    const std::optional<double>& positionY() const { return f().positionY; }
    bool collapsed() const { return f().collapsed; }
    PositionSide positionSide() const { return f().positionSide; }
    NodeType nodeType() const { return f().nodeType; }
    const LocalDateTime& createdAt() const { return f().createdAt; }
    const LocalDateTime& modifiedAt() const { return f().modifiedAt; }
    const NodeStyle& style() const { return f().style; }
    const std::optional<EdgeStyle>& edgeStyle() const { return f().edgeStyle; }
    const ModelList<QString>& icons() const { return f().icons; }
    const ModelList<QString>& tags() const { return f().tags; }
    const ModelList<NodeAttribute>& attributes() const { return f().attributes; }
    const std::optional<CloudStyle>& cloud() const { return f().cloud; }
    const std::optional<QString>& localisedStyleRef() const { return f().localisedStyleRef; }
    const ModelList<QString>& summaryOf() const { return f().summaryOf; }

    MindMapNode copyWith(const Changes& changes) const;

    nlohmann::ordered_json toJson() const;
    QString toJsonText() const;
    // id, mapId, sheetId, text, createdAt and modifiedAt are required. Throws ModelJsonError.
    static MindMapNode fromJson(const nlohmann::ordered_json& json);
    static MindMapNode fromJsonText(const QString& text);
};

}  // namespace idealoom
