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

// One named node style of a map, as read from `named_styles`: the stored texts as they are (enum names,
// JSON).
struct DbNamedStyle {
    static constexpr const char* typeName = "DbNamedStyle";
    static const char* tableName();
    static std::span<const ColumnSpec> columnSpecs();

    QString id{};
    QString mapId{};
    QString name{};
    QString styleJson{};

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.mapId);
        visit(self.name);
        visit(self.styleJson);
    }

    // The non-null fields by column name; written, a row never writes NULL.
    SqlColumnValues toColumns() const;
    QString toString() const;
    // Date-times as milliseconds since the epoch, bytes as an array of numbers.
    nlohmann::ordered_json toJson() const;
    bool operator==(const DbNamedStyle&) const = default;
};

size_t qHash(const DbNamedStyle& record, size_t seed = 0);

// The update record of `named_styles`: every value absent until the writer gives it.
struct NamedStylesCompanion {
    static constexpr const char* typeName = "NamedStylesCompanion";
    static const char* tableName() { return DbNamedStyle::tableName(); }
    static std::span<const ColumnSpec> columnSpecs() { return DbNamedStyle::columnSpecs(); }

    ColumnValue<QString> id;
    ColumnValue<QString> mapId;
    ColumnValue<QString> name;
    ColumnValue<QString> styleJson;

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.mapId);
        visit(self.name);
        visit(self.styleJson);
    }

    // The present values (NULL included) by column name, in column order.
    SqlColumnValues toColumns() const;
    QString toString() const;
    bool operator==(const NamedStylesCompanion&) const = default;
};

using NamedStylesTable = TypedTable<DbNamedStyle, NamedStylesCompanion>;

}  // namespace idealoom
