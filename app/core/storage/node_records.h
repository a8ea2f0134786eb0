#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>

#include "core/models/local_date_time.h"
#include "core/storage/column_value.h"
#include "core/storage/typed_table.h"

namespace idealoom {

// One node, as read from `nodes`: the stored texts as they are (enum names, JSON).
struct DbNode {
    static constexpr const char* typeName = "DbNode";
    static const char* tableName();
    static std::span<const ColumnSpec> columnSpecs();

    QString id{};
    QString mapId{};
    QString sheetId{};
    std::optional<QString> parentId{};
    QString nodeText{};
    std::optional<QString> noteHtml{};
    std::optional<QString> detailHtml{};
    std::optional<QString> imageRef{};
    std::optional<QString> link{};
    std::optional<double> positionX{};
    std::optional<double> positionY{};
    bool collapsed = false;
    QString positionSide{};
    QString nodeType{};
    LocalDateTime createdAt = LocalDateTime::fromSecsSinceEpoch(0);
    LocalDateTime modifiedAt = LocalDateTime::fromSecsSinceEpoch(0);
    std::optional<QString> styleJson{};
    std::optional<QString> edgeStyleJson{};
    std::optional<QString> iconsJson{};
    std::optional<QString> tagsJson{};
    std::optional<QString> attributesJson{};
    std::optional<QString> cloudJson{};
    std::optional<QString> taskJson{};
    std::optional<QString> summaryOfJson{};
    std::optional<QString> localisedStyleRef{};
    std::optional<QByteArray> embedding{};

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.mapId);
        visit(self.sheetId);
        visit(self.parentId);
        visit(self.nodeText);
        visit(self.noteHtml);
        visit(self.detailHtml);
        visit(self.imageRef);
        visit(self.link);
        visit(self.positionX);
        visit(self.positionY);
        visit(self.collapsed);
        visit(self.positionSide);
        visit(self.nodeType);
        visit(self.createdAt);
        visit(self.modifiedAt);
        visit(self.styleJson);
        visit(self.edgeStyleJson);
        visit(self.iconsJson);
        visit(self.tagsJson);
        visit(self.attributesJson);
        visit(self.cloudJson);
        visit(self.taskJson);
        visit(self.summaryOfJson);
        visit(self.localisedStyleRef);
        visit(self.embedding);
    }

    // The non-null fields by column name; written, a row never writes NULL.
    SqlColumnValues toColumns() const;
    QString toString() const;
    // Date-times as milliseconds since the epoch, bytes as an array of numbers.
    nlohmann::ordered_json toJson() const;
    bool operator==(const DbNode&) const = default;
};

size_t qHash(const DbNode& record, size_t seed = 0);

// The update record of `nodes`: every value absent until the writer gives it.
struct NodesCompanion {
    static constexpr const char* typeName = "NodesCompanion";
    static const char* tableName() { return DbNode::tableName(); }
    static std::span<const ColumnSpec> columnSpecs() { return DbNode::columnSpecs(); }

    ColumnValue<QString> id;
    ColumnValue<QString> mapId;
    ColumnValue<QString> sheetId;
    ColumnValue<std::optional<QString>> parentId;
    ColumnValue<QString> nodeText;
    ColumnValue<std::optional<QString>> noteHtml;
    ColumnValue<std::optional<QString>> detailHtml;
    ColumnValue<std::optional<QString>> imageRef;
    ColumnValue<std::optional<QString>> link;
    ColumnValue<std::optional<double>> positionX;
    ColumnValue<std::optional<double>> positionY;
    ColumnValue<bool> collapsed;
    ColumnValue<QString> positionSide;
    ColumnValue<QString> nodeType;
    ColumnValue<LocalDateTime> createdAt;
    ColumnValue<LocalDateTime> modifiedAt;
    ColumnValue<std::optional<QString>> styleJson;
    ColumnValue<std::optional<QString>> edgeStyleJson;
    ColumnValue<std::optional<QString>> iconsJson;
    ColumnValue<std::optional<QString>> tagsJson;
    ColumnValue<std::optional<QString>> attributesJson;
    ColumnValue<std::optional<QString>> cloudJson;
    ColumnValue<std::optional<QString>> taskJson;
    ColumnValue<std::optional<QString>> summaryOfJson;
    ColumnValue<std::optional<QString>> localisedStyleRef;
    ColumnValue<std::optional<QByteArray>> embedding;

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.mapId);
        visit(self.sheetId);
        visit(self.parentId);
        visit(self.nodeText);
        visit(self.noteHtml);
        visit(self.detailHtml);
        visit(self.imageRef);
        visit(self.link);
        visit(self.positionX);
        visit(self.positionY);
        visit(self.collapsed);
        visit(self.positionSide);
        visit(self.nodeType);
        visit(self.createdAt);
        visit(self.modifiedAt);
        visit(self.styleJson);
        visit(self.edgeStyleJson);
        visit(self.iconsJson);
        visit(self.tagsJson);
        visit(self.attributesJson);
        visit(self.cloudJson);
        visit(self.taskJson);
        visit(self.summaryOfJson);
        visit(self.localisedStyleRef);
        visit(self.embedding);
    }

    // The present values (NULL included) by column name, in column order.
    SqlColumnValues toColumns() const;
    QString toString() const;
    bool operator==(const NodesCompanion&) const = default;
};

using NodesTable = TypedTable<DbNode, NodesCompanion>;

}  // namespace idealoom
