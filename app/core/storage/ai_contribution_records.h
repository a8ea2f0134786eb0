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

// One change an AI feature made to a node, as read from `ai_contributions`: the stored texts as they are
// (enum names, JSON).
struct DbAiContribution {
    static constexpr const char* typeName = "DbAiContribution";
    static const char* tableName();
    static std::span<const ColumnSpec> columnSpecs();

    QString id{};
    QString nodeId{};
    QString mapId{};
    QString contributionType{};
    QString modelName{};
    LocalDateTime addedAt = LocalDateTime::fromSecsSinceEpoch(0);
    std::optional<QString> contentPreview{};

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.nodeId);
        visit(self.mapId);
        visit(self.contributionType);
        visit(self.modelName);
        visit(self.addedAt);
        visit(self.contentPreview);
    }

    // The non-null fields by column name; written, a row never writes NULL.
    SqlColumnValues toColumns() const;
    QString toString() const;
    // Date-times as milliseconds since the epoch, bytes as an array of numbers.
    nlohmann::ordered_json toJson() const;
    bool operator==(const DbAiContribution&) const = default;
};

size_t qHash(const DbAiContribution& record, size_t seed = 0);

// The update record of `ai_contributions`: every value absent until the writer gives it.
struct AiContributionsCompanion {
    static constexpr const char* typeName = "AiContributionsCompanion";
    static const char* tableName() { return DbAiContribution::tableName(); }
    static std::span<const ColumnSpec> columnSpecs() { return DbAiContribution::columnSpecs(); }

    ColumnValue<QString> id;
    ColumnValue<QString> nodeId;
    ColumnValue<QString> mapId;
    ColumnValue<QString> contributionType;
    ColumnValue<QString> modelName;
    ColumnValue<LocalDateTime> addedAt;
    ColumnValue<std::optional<QString>> contentPreview;

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.nodeId);
        visit(self.mapId);
        visit(self.contributionType);
        visit(self.modelName);
        visit(self.addedAt);
        visit(self.contentPreview);
    }

    // The present values (NULL included) by column name, in column order.
    SqlColumnValues toColumns() const;
    QString toString() const;
    bool operator==(const AiContributionsCompanion&) const = default;
};

using AiContributionsTable = TypedTable<DbAiContribution, AiContributionsCompanion>;

}  // namespace idealoom
