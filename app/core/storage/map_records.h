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

// One map, as read from `maps`: the stored texts as they are (enum names, JSON).
struct DbMap {
    static constexpr const char* typeName = "DbMap";
    static const char* tableName();
    static std::span<const ColumnSpec> columnSpecs();

    QString id{};
    QString title{};
    QString sourceFormat{};
    LocalDateTime createdAt = LocalDateTime::fromSecsSinceEpoch(0);
    LocalDateTime modifiedAt = LocalDateTime::fromSecsSinceEpoch(0);
    std::optional<LocalDateTime> lastOpened{};
    std::optional<QString> propertiesJson{};

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.title);
        visit(self.sourceFormat);
        visit(self.createdAt);
        visit(self.modifiedAt);
        visit(self.lastOpened);
        visit(self.propertiesJson);
    }

    // The non-null fields by column name; written, a row never writes NULL.
    SqlColumnValues toColumns() const;
    QString toString() const;
    // Date-times as milliseconds since the epoch, bytes as an array of numbers.
    nlohmann::ordered_json toJson() const;
    bool operator==(const DbMap&) const = default;
};

size_t qHash(const DbMap& record, size_t seed = 0);

// The update record of `maps`: every value absent until the writer gives it.
struct MapsCompanion {
    static constexpr const char* typeName = "MapsCompanion";
    static const char* tableName() { return DbMap::tableName(); }
    static std::span<const ColumnSpec> columnSpecs() { return DbMap::columnSpecs(); }

    ColumnValue<QString> id;
    ColumnValue<QString> title;
    ColumnValue<QString> sourceFormat;
    ColumnValue<LocalDateTime> createdAt;
    ColumnValue<LocalDateTime> modifiedAt;
    ColumnValue<std::optional<LocalDateTime>> lastOpened;
    ColumnValue<std::optional<QString>> propertiesJson;

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.title);
        visit(self.sourceFormat);
        visit(self.createdAt);
        visit(self.modifiedAt);
        visit(self.lastOpened);
        visit(self.propertiesJson);
    }

    // The present values (NULL included) by column name, in column order.
    SqlColumnValues toColumns() const;
    QString toString() const;
    bool operator==(const MapsCompanion&) const = default;
};

using MapsTable = TypedTable<DbMap, MapsCompanion>;

}  // namespace idealoom
