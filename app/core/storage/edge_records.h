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

// One connector between two nodes of a sheet, as read from `edges`: the stored texts as they are (enum names,
// JSON).
struct DbEdge {
    static constexpr const char* typeName = "DbEdge";
    static const char* tableName();
    static std::span<const ColumnSpec> columnSpecs();

    QString id{};
    QString mapId{};
    QString sheetId{};
    QString sourceId{};
    QString targetId{};
    std::optional<QString> label{};
    std::optional<QString> styleJson{};

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.mapId);
        visit(self.sheetId);
        visit(self.sourceId);
        visit(self.targetId);
        visit(self.label);
        visit(self.styleJson);
    }

    // The non-null fields by column name; written, a row never writes NULL.
    SqlColumnValues toColumns() const;
    QString toString() const;
    // Date-times as milliseconds since the epoch, bytes as an array of numbers.
    nlohmann::ordered_json toJson() const;
    bool operator==(const DbEdge&) const = default;
};

size_t qHash(const DbEdge& record, size_t seed = 0);

// The update record of `edges`: every value absent until the writer gives it.
struct EdgesCompanion {
    static constexpr const char* typeName = "EdgesCompanion";
    static const char* tableName() { return DbEdge::tableName(); }
    static std::span<const ColumnSpec> columnSpecs() { return DbEdge::columnSpecs(); }

    ColumnValue<QString> id;
    ColumnValue<QString> mapId;
    ColumnValue<QString> sheetId;
    ColumnValue<QString> sourceId;
    ColumnValue<QString> targetId;
    ColumnValue<std::optional<QString>> label;
    ColumnValue<std::optional<QString>> styleJson;

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.mapId);
        visit(self.sheetId);
        visit(self.sourceId);
        visit(self.targetId);
        visit(self.label);
        visit(self.styleJson);
    }

    // The present values (NULL included) by column name, in column order.
    SqlColumnValues toColumns() const;
    QString toString() const;
    bool operator==(const EdgesCompanion&) const = default;
};

using EdgesTable = TypedTable<DbEdge, EdgesCompanion>;

}  // namespace idealoom
