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

// One frame around nodes of a sheet, as read from `boundaries`: the stored texts as they are (enum names,
// JSON).
struct DbBoundary {
    static constexpr const char* typeName = "DbBoundary";
    static const char* tableName();
    static std::span<const ColumnSpec> columnSpecs();

    QString id{};
    QString mapId{};
    QString sheetId{};
    QString nodeIdsJson{};
    std::optional<QString> title{};
    std::optional<QString> styleJson{};

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.mapId);
        visit(self.sheetId);
        visit(self.nodeIdsJson);
        visit(self.title);
        visit(self.styleJson);
    }

    // The non-null fields by column name; written, a row never writes NULL.
    SqlColumnValues toColumns() const;
    QString toString() const;
    // Date-times as milliseconds since the epoch, bytes as an array of numbers.
    nlohmann::ordered_json toJson() const;
    bool operator==(const DbBoundary&) const = default;
};

size_t qHash(const DbBoundary& record, size_t seed = 0);

// The update record of `boundaries`: every value absent until the writer gives it.
struct BoundariesCompanion {
    static constexpr const char* typeName = "BoundariesCompanion";
    static const char* tableName() { return DbBoundary::tableName(); }
    static std::span<const ColumnSpec> columnSpecs() { return DbBoundary::columnSpecs(); }

    ColumnValue<QString> id;
    ColumnValue<QString> mapId;
    ColumnValue<QString> sheetId;
    ColumnValue<QString> nodeIdsJson;
    ColumnValue<std::optional<QString>> title;
    ColumnValue<std::optional<QString>> styleJson;

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.mapId);
        visit(self.sheetId);
        visit(self.nodeIdsJson);
        visit(self.title);
        visit(self.styleJson);
    }

    // The present values (NULL included) by column name, in column order.
    SqlColumnValues toColumns() const;
    QString toString() const;
    bool operator==(const BoundariesCompanion&) const = default;
};

using BoundariesTable = TypedTable<DbBoundary, BoundariesCompanion>;

}  // namespace idealoom
