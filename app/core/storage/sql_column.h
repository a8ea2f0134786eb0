#pragma once

#include <QString>
#include <optional>

namespace idealoom {

// How a field is kept in its column; booleans and date-times are INTEGER columns.
enum class ColumnType { text, integer, real, boolean, dateTime, blob };

// A column as the schema declares it, in static tables of the record files.
struct ColumnSpec {
    const char* name;   // SQL name, snake case
    const char* field;  // record field, lower camel case
    ColumnType type;
    bool nullable;
    const char* defaultLiteral = nullptr;  // SQL literal
    const char* constraint = nullptr;      // text after the default, character for character
};

// The descriptor of one column of a table (or of an alias of it).
class SqlColumn {
public:
    SqlColumn(const ColumnSpec& spec, QString tableName);

    const QString& name() const { return name_; }
    // The table name the column is qualified with: the alias when there is one.
    const QString& tableName() const { return tableName_; }
    // The table this column declares a cascading reference to, if any.
    std::optional<QString> cascadeParent() const;

    QString storageType() const;
    // As in the creation statement: "name" TYPE NOT NULL DEFAULT … constraint.
    QString definition() const;
    // "table"."name".
    QString qualifiedName() const;

private:
    const ColumnSpec* spec_;
    QString name_;
    QString tableName_;
};

// The double-quoted form of an identifier, inner quotes doubled.
QString quoteIdentifier(const QString& name);

}  // namespace idealoom
