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

// One message of a node's chat thread, as read from `node_chat_messages`: the stored texts as they are (enum
// names, JSON).
struct DbNodeChatMessage {
    static constexpr const char* typeName = "DbNodeChatMessage";
    static const char* tableName();
    static std::span<const ColumnSpec> columnSpecs();

    QString id{};
    QString mapId{};
    QString nodeId{};
    QString role{};
    QString content{};
    std::optional<QString> contentHtml{};
    std::optional<QString> modelName{};
    std::optional<QString> rawPrompt{};
    std::optional<QString> rawResponse{};
    LocalDateTime createdAt = LocalDateTime::fromSecsSinceEpoch(0);

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.mapId);
        visit(self.nodeId);
        visit(self.role);
        visit(self.content);
        visit(self.contentHtml);
        visit(self.modelName);
        visit(self.rawPrompt);
        visit(self.rawResponse);
        visit(self.createdAt);
    }

    // The non-null fields by column name; written, a row never writes NULL.
    SqlColumnValues toColumns() const;
    QString toString() const;
    // Date-times as milliseconds since the epoch, bytes as an array of numbers.
    nlohmann::ordered_json toJson() const;
    bool operator==(const DbNodeChatMessage&) const = default;
};

size_t qHash(const DbNodeChatMessage& record, size_t seed = 0);

// The update record of `node_chat_messages`: every value absent until the writer gives it.
struct NodeChatMessagesCompanion {
    static constexpr const char* typeName = "NodeChatMessagesCompanion";
    static const char* tableName() { return DbNodeChatMessage::tableName(); }
    static std::span<const ColumnSpec> columnSpecs() { return DbNodeChatMessage::columnSpecs(); }

    ColumnValue<QString> id;
    ColumnValue<QString> mapId;
    ColumnValue<QString> nodeId;
    ColumnValue<QString> role;
    ColumnValue<QString> content;
    ColumnValue<std::optional<QString>> contentHtml;
    ColumnValue<std::optional<QString>> modelName;
    ColumnValue<std::optional<QString>> rawPrompt;
    ColumnValue<std::optional<QString>> rawResponse;
    ColumnValue<LocalDateTime> createdAt;

    template <typename Self, typename Visit>
    static void visitFields(Self& self, Visit&& visit) {
        visit(self.id);
        visit(self.mapId);
        visit(self.nodeId);
        visit(self.role);
        visit(self.content);
        visit(self.contentHtml);
        visit(self.modelName);
        visit(self.rawPrompt);
        visit(self.rawResponse);
        visit(self.createdAt);
    }

    // The present values (NULL included) by column name, in column order.
    SqlColumnValues toColumns() const;
    QString toString() const;
    bool operator==(const NodeChatMessagesCompanion&) const = default;
};

using NodeChatMessagesTable = TypedTable<DbNodeChatMessage, NodeChatMessagesCompanion>;

}  // namespace idealoom
