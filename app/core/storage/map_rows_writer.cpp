#include "core/storage/map_rows_writer.h"

#include <QStringList>
#include <algorithm>
#include <vector>

#include "core/crypto/state_error.h"
#include "core/storage/record_support.h"
#include "core/storage/sql_connection.h"

namespace idealoom {

namespace {

// The columns a record gives, as a bit per column index.
template <typename Record>
quint64 givenColumns(const Record& record) {
    quint64 mask = 0;
    record_support::forEachIndexed(record, [&](std::size_t index, const auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (record_support::IsColumnValue<Field>::value) {
            if (field.present())
                mask |= quint64{1} << index;
        } else {
            mask |= quint64{1} << index;
        }
    });
    return mask;
}

template <typename Record>
void bindGiven(SqlStatement& statement, const Record& record) {
    int parameter = 0;
    record_support::forEachIndexed(record, [&](std::size_t, const auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (record_support::IsColumnValue<Field>::value) {
            if (field.present())
                statement.bind(++parameter, record_support::toSql(field));
        } else {
            statement.bind(++parameter, record_support::toSql(field));
        }
    });
}

}  // namespace

// The insert texts by table and set of given columns; a slice of imported rows uses one or two.
struct MapRowsWriter::Prepared {
    struct Text {
        const SqlTable* table;
        quint64 columns;
        QString sql;
    };
    std::vector<Text> texts;

    const QString& textFor(const SqlTable& table, quint64 columns) {
        for (const Text& text : texts) {
            if (text.table == &table && text.columns == columns)
                return text.sql;
        }
        QStringList names;
        QStringList parameters;
        const auto& all = table.columns();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if ((columns & (quint64{1} << i)) == 0)
                continue;
            names.append(quoteIdentifier(all[i].name()));
            parameters.append(QStringLiteral("?") + QString::number(parameters.size() + 1));
        }
        texts.push_back(Text{&table, columns,
                             QStringLiteral("INSERT INTO ") + quoteIdentifier(table.actualTableName()) +
                                 QStringLiteral(" (") + names.join(QStringLiteral(", ")) +
                                 QStringLiteral(") VALUES (") + parameters.join(QStringLiteral(", ")) +
                                 u')'});
        return texts.back().sql;
    }
};

MapRowsWriter::Prepared& MapRowsWriter::prepared() {
    if (!prepared_)
        prepared_ = std::make_shared<Prepared>();
    return *prepared_;
}

void MapRowsWriter::insert(MapRowsSlice slice) {
    if (!connection_)
        throw StateError("The import's rows were written outside their transaction");
    const auto check = [](const auto& table, const auto& records) {
        for (const auto& record : records) table.requireIntegrity(record, true);
    };
    check(sheets_, slice.sheets);
    check(nodes_, slice.nodes);
    check(edges_, slice.edges);
    check(namedStyles_, slice.namedStyles);
    check(boundaries_, slice.boundaries);
    check(maps_, slice.maps);
    SqlConnection& c = *connection_;
    // The statements live for this slice only: the connection finalises its cache when it closes.
    struct InUse {
        quint64 columns;
        SqlStatement statement;
    };
    const auto insertAll = [&](const SqlTable& table, const auto& records) {
        if (records.empty())
            return;
        std::vector<InUse> inUse;
        for (const auto& record : records) {
            const quint64 columns = givenColumns(record);
            auto found = std::find_if(inUse.begin(), inUse.end(),
                                      [&](const InUse& statement) { return statement.columns == columns; });
            if (found == inUse.end()) {
                inUse.push_back(InUse{columns, c.prepare(prepared().textFor(table, columns))});
                found = inUse.end() - 1;
            }
            bindGiven(found->statement, record);
            found->statement.run();
            found->statement.reset();
        }
        c.noteWrite(table.actualTableName(), UpdateKind::insert);
    };
    insertAll(sheets_, slice.sheets);
    insertAll(nodes_, slice.nodes);
    insertAll(edges_, slice.edges);
    insertAll(namedStyles_, slice.namedStyles);
    insertAll(boundaries_, slice.boundaries);
    insertAll(maps_, slice.maps);
}

}  // namespace idealoom
