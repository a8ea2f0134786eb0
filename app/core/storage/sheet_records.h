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

// One sheet of a map, as read from `sheets`: the stored texts as they are (enum names, JSON).
struct DbSheet {
    static constexpr const char* typeName = "DbSheet";
    static const char* tableName();
    static std::span<const ColumnSpec> columnSpecs();

    QString id{};
    QString mapId{};
    QString title{};
    QString rootNodeId{};
    qint64 displayOrder = 0;

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.mapId);
        visit(self.title);
        visit(self.rootNodeId);
        visit(self.displayOrder);
    }

    // The non-null fields by column name; written, a row never writes NULL.
    SqlColumnValues toColumns() const;
    QString toString() const;
    // Date-times as milliseconds since the epoch, bytes as an array of numbers.
    nlohmann::ordered_json toJson() const;
    bool operator==(const DbSheet&) const = default;
};

size_t qHash(const DbSheet& record, size_t seed = 0);

// The update record of `sheets`: every value absent until the writer gives it.
struct SheetsCompanion {
    static constexpr const char* typeName = "SheetsCompanion";
    static const char* tableName() { return DbSheet::tableName(); }
    static std::span<const ColumnSpec> columnSpecs() { return DbSheet::columnSpecs(); }

    ColumnValue<QString> id;
    ColumnValue<QString> mapId;
    ColumnValue<QString> title;
    ColumnValue<QString> rootNodeId;
    ColumnValue<qint64> displayOrder;

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.mapId);
        visit(self.title);
        visit(self.rootNodeId);
        visit(self.displayOrder);
    }

    // The present values (NULL included) by column name, in column order.
    SqlColumnValues toColumns() const;
    QString toString() const;
    bool operator==(const SheetsCompanion&) const = default;
};

using SheetsTable = TypedTable<DbSheet, SheetsCompanion>;

}  // namespace idealoom
