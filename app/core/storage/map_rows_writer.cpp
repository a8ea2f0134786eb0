/*
 * Turns slices of records into values in their stored form and runs them as inserts with bound
 * parameters. A batch keeps a list of rows, each with a bit set of its given columns, one list of
 * values for all rows, and one byte buffer that texts and blobs point into by offset. The writer
 * walks the rows in order, picks the statement for the row's table and column set, binds the
 * values, runs it and resets it. The bindings point straight into the batch's buffer, so the batch
 * must stay unchanged until insert() returns.
 */
#include "core/storage/map_rows_writer.h"

#include <QStringConverter>
#include <QStringList>
#include <algorithm>
#include <array>
#include <vector>

#include "core/crypto/state_error.h"
#include "core/storage/record_support.h"
#include "core/storage/sql_connection.h"

namespace idealoom {

namespace {

// The tables of a batch's rows, in the order a slice's records are added and their writes noted.
enum class RowTable : quint8 { sheets, nodes, edges, namedStyles, boundaries, maps };
// Must equal the number of RowTable values: it sizes the flags that insert() indexes by table, and
// the loop at the end of insert() casts each index back to a RowTable.
constexpr std::size_t rowTableCount = 6;

struct RowTables {
    SheetsTable sheets;
    NodesTable nodes;
    EdgesTable edges;
    NamedStylesTable namedStyles;
    BoundariesTable boundaries;
    MapsTable maps;

    const SqlTable& of(RowTable table) const {
        switch (table) {
            case RowTable::sheets:
                return sheets;
            case RowTable::nodes:
                return nodes;
            case RowTable::edges:
                return edges;
            case RowTable::namedStyles:
                return namedStyles;
            case RowTable::boundaries:
                return boundaries;
            // The last case leaves the switch for the return below, so the function returns on
            // every path and the switch needs no default.
            case RowTable::maps:
                break;
        }
        return maps;
    }
};

// One instance for the whole process. Prepared::textFor recognises a table by its address, so the
// tables must stay where they are between calls. The static is initialised once even if several
// threads, each filling a batch, arrive here together.
const RowTables& rowTables() {
    static const RowTables tables;
    return tables;
}

}  // namespace

// A row's values run from its firstValue to the firstValue of the next row. With 3 given columns
// in the first row and 2 in the second, the firstValues are 0 and 3, and valuesEnd gives 3 and 5.
struct MapRowsBatch::Rows {
    struct Value {
        SqlValue::Kind kind = SqlValue::Kind::null;
        // Of a text or blob: its bytes at `offset` in `bytes`.
        quint32 size = 0;
        // The kind tells which member may be read; for a null, none is. Texts and blobs keep an
        // offset and not a pointer, because room() may move the buffer when it grows.
        union {
            qint64 integer;
            double real;
            std::size_t offset;
        };
    };
    struct Row {
        RowTable table;
        // The columns given, a bit per column index, as many values from `firstValue` on.
        quint64 columns;
        std::size_t firstValue;
    };

    std::vector<Row> rows;
    std::vector<Value> values;
    // Grown but never shrunk, and filled only up to `used`: a cleared batch writes over it.
    QByteArray bytes;
    // Where the next bytes go. Setting it back is all it takes to drop the bytes behind it.
    std::size_t used = 0;
    // Stateless, so that each text is encoded by itself: half a surrogate pair at the end of one
    // text cannot carry over into the next.
    QStringEncoder utf8{QStringConverter::Utf8, QStringConverter::Flag::Stateless};

    // Gives the place for the next bytes, with at least the needed number free, but does not claim
    // them: addStored moves the mark. Growth more than doubles the used size, so many small texts
    // cause few reallocations: with 10000 bytes used and 100 needed, a full buffer becomes 24096
    // bytes. The pointer is good only until the next call.
    char* room(std::size_t needed) {
        if (used + needed > static_cast<std::size_t>(bytes.size()))
            bytes.resize(static_cast<qsizetype>(std::max(used + needed, 2 * used + 4096)));
        return bytes.data() + used;
    }

    void addBytes(SqlValue::Kind kind, const char* data, std::size_t size) {
        char* at = room(size);
        std::copy_n(data, size, at);
        addStored(kind, size);
    }

    // For bytes already written at the used mark: the value takes the mark as its offset before
    // the mark moves past them.
    void addStored(SqlValue::Kind kind, std::size_t size) {
        Value value;
        value.kind = kind;
        value.size = static_cast<quint32>(size);
        value.offset = used;
        values.push_back(value);
        used += size;
    }

    void addInteger(qint64 integer) {
        Value value;
        value.kind = SqlValue::Kind::integer;
        value.integer = integer;
        values.push_back(value);
    }

    // The same values record_support::toSql gives, in the file's own form.
    void add(const QString& text) {
        // requiredSpace is an upper bound for the encoded length. Only the bytes really written,
        // end - at, are counted, and the next value overwrites the spare ones.
        char* at = room(static_cast<std::size_t>(utf8.requiredSpace(text.size())));
        char* end = utf8.appendToBuffer(at, text);
        addStored(SqlValue::Kind::text, static_cast<std::size_t>(end - at));
    }
    void add(qint64 integer) { addInteger(integer); }
    void add(bool flag) { addInteger(flag ? 1 : 0); }
    void add(const LocalDateTime& time) { addInteger(time.toSecsSinceEpoch()); }
    void add(double real) {
        Value value;
        value.kind = SqlValue::Kind::real;
        value.real = real;
        values.push_back(value);
    }
    void add(const QByteArray& blob) {
        addBytes(SqlValue::Kind::blob, blob.constData(), static_cast<std::size_t>(blob.size()));
    }
    // An empty optional still takes a place in the values, as NULL, so that they stay in step with
    // the row's column bits.
    template <typename T>
    void add(const std::optional<T>& value) {
        if (value)
            add(*value);
        else
            values.push_back(Value{});
    }
    // addRecord has already passed over absent values, so this sees either an explicit NULL or a
    // value, which goes on to the overload for its type.
    template <typename T>
    void add(const ColumnValue<T>& value) {
        if (value.isSqlNull())
            values.push_back(Value{});
        else
            add(value.value());
    }

    // The one walk over a record's fields: its given columns and their values.
    template <typename Record>
    void addRecord(RowTable table, const Record& record) {
        // firstValue is taken before the walk, while the end of the values is still the start of
        // this row's.
        Row row{table, 0, values.size()};
        record_support::forEachIndexed(record, [&](std::size_t index, const auto& field) {
            using Field = std::remove_cvref_t<decltype(field)>;
            if constexpr (record_support::IsColumnValue<Field>::value) {
                // An absent column gets neither a bit nor a value. The insert then does not name
                // it, and the column takes its default in the table.
                if (!field.present())
                    return;
            }
            // Given columns 0, 1 and 3 make the bits 1011, which is 11, and three values. The mask
            // has room for column indices 0 to 63.
            row.columns |= quint64{1} << index;
            add(field);
        });
        // Added last, so that a row enters the list only with all its values in place.
        rows.push_back(row);
    }

    template <typename Record>
    void addAll(RowTable table, std::span<const Record> records) {
        for (const Record& record : records) addRecord(table, record);
    }

    std::size_t valuesEnd(std::size_t row) const {
        return row + 1 < rows.size() ? rows[row + 1].firstValue : values.size();
    }

    // Texts and blobs are bound as views into the buffer, which must not grow or be overwritten
    // while the statement still holds them.
    void bind(SqlStatement& statement, int parameter, const Value& value) const {
        switch (value.kind) {
            case SqlValue::Kind::null:
                statement.bindNull(parameter);
                return;
            case SqlValue::Kind::integer:
                statement.bindInteger(parameter, value.integer);
                return;
            case SqlValue::Kind::real:
                statement.bindReal(parameter, value.real);
                return;
            case SqlValue::Kind::text:
                statement.bindUtf8NoCopy(parameter,
                                         QByteArrayView(bytes.constData() + value.offset, value.size));
                return;
            case SqlValue::Kind::blob:
                statement.bindBlobNoCopy(parameter,
                                         QByteArrayView(bytes.constData() + value.offset, value.size));
                return;
        }
    }
};

// These members are defined here because unique_ptr needs the complete Rows to destroy it. A batch
// that was moved from holds no Rows, and the other methods allow for that.
MapRowsBatch::MapRowsBatch() : rows_(std::make_unique<Rows>()) {}
MapRowsBatch::~MapRowsBatch() = default;
MapRowsBatch::MapRowsBatch(MapRowsBatch&&) noexcept = default;
MapRowsBatch& MapRowsBatch::operator=(MapRowsBatch&&) noexcept = default;

void MapRowsBatch::add(const MapRowsSlice& slice) {
    const RowTables& tables = rowTables();
    // Run over all six lists before anything is stored, so a bad map record also keeps the slice's
    // sheets out of the batch.
    const auto check = [](const auto& table, const auto& records) {
        for (const auto& record : records) table.requireIntegrity(record, true);
    };
    check(tables.sheets, slice.sheets);
    check(tables.nodes, slice.nodes);
    check(tables.edges, slice.edges);
    check(tables.namedStyles, slice.namedStyles);
    check(tables.boundaries, slice.boundaries);
    check(tables.maps, slice.maps);
    if (!rows_)
        rows_ = std::make_unique<Rows>();
    Rows& r = *rows_;
    // Marks for undoing a partly added slice, for example when memory runs out midway. The buffer
    // itself may stay grown, since only the part below the used mark counts.
    const std::size_t rowsBefore = r.rows.size();
    const std::size_t valuesBefore = r.values.size();
    const std::size_t usedBefore = r.used;
    try {
        r.addAll(RowTable::sheets, slice.sheets);
        r.addAll(RowTable::nodes, slice.nodes);
        r.addAll(RowTable::edges, slice.edges);
        r.addAll(RowTable::namedStyles, slice.namedStyles);
        r.addAll(RowTable::boundaries, slice.boundaries);
        r.addAll(RowTable::maps, slice.maps);
    } catch (...) {
        r.rows.resize(rowsBefore);
        r.values.resize(valuesBefore);
        r.used = usedBefore;
        throw;
    }
}

void MapRowsBatch::clear() {
    if (!rows_)
        return;
    rows_->rows.clear();
    rows_->values.clear();
    rows_->used = 0;
}

std::size_t MapRowsBatch::rowCount() const {
    return rows_ ? rows_->rows.size() : 0;
}

// The insert texts by table and set of given columns; a slice of imported rows uses one or two.
struct MapRowsWriter::Prepared {
    struct Text {
        const SqlTable* table;
        quint64 columns;
        QString sql;
    };
    std::vector<Text> texts;

    // Builds the text once for each pair of table and column set, and afterwards finds it by a
    // linear search. For a table t with columns a, b and c and the mask 5 (bits 0 and 2), it is
    // INSERT INTO t (a, c) VALUES (?1, ?2), with the names quoted. The reference is good only
    // until the next call, which may move the texts.
    const QString& textFor(const SqlTable& table, quint64 columns) {
        for (const Text& text : texts) {
            if (text.table == &table && text.columns == columns)
                return text.sql;
        }
        QStringList names;
        QStringList parameters;
        const auto& all = table.columns();
        // The names must come out in the order in which addRecord stored the values, because
        // insert() pairs the two by position alone.
        for (std::size_t i = 0; i < all.size(); ++i) {
            if ((columns & (quint64{1} << i)) == 0)
                continue;
            names.append(quoteIdentifier(all[i].name()));
            // Numbered by place among the given columns, not by column index, so the numbers have
            // no gaps.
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

// Made at first use and kept in the writer, so that later batches find the texts again.
MapRowsWriter::Prepared& MapRowsWriter::prepared() {
    if (!prepared_)
        prepared_ = std::make_shared<Prepared>();
    return *prepared_;
}

// Goes through a batch of its own, so both overloads share one way of checking and binding. The
// connection is tested first, before any work on the records.
void MapRowsWriter::insert(MapRowsSlice slice) {
    if (!connection_)
        throw StateError("The import's rows were written outside their transaction");
    MapRowsBatch batch;
    batch.add(slice);
    insert(batch);
}

void MapRowsWriter::insert(const MapRowsBatch& batch) {
    if (!connection_)
        throw StateError("The import's rows were written outside their transaction");
    if (!batch.rows_)
        return;
    const MapRowsBatch::Rows& rows = *batch.rows_;
    SqlConnection& c = *connection_;
    // The statements live for this batch only (the connection finalises its cache when it
    // closes), and letting them go clears their bindings before the batch's bytes can change.
    struct InUse {
        RowTable table;
        quint64 columns;
        SqlStatement statement;
    };
    std::vector<InUse> inUse;
    std::array<bool, rowTableCount> written{};
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        const MapRowsBatch::Rows::Row& row = rows.rows[i];
        auto found = std::find_if(inUse.begin(), inUse.end(), [&](const InUse& statement) {
            return statement.table == row.table && statement.columns == row.columns;
        });
        if (found == inUse.end()) {
            inUse.push_back(InUse{row.table, row.columns,
                                  c.prepare(prepared().textFor(rowTables().of(row.table), row.columns))});
            // push_back may have moved the elements, so the iterator is taken anew.
            found = inUse.end() - 1;
        }
        // Counts from 1, like the parameters in the insert text. Rows that share a statement have
        // the same columns and each binds all of them, so no value of an earlier row is left
        // behind.
        int parameter = 0;
        for (std::size_t v = row.firstValue, end = rows.valuesEnd(i); v < end; ++v)
            rows.bind(found->statement, ++parameter, rows.values[v]);
        found->statement.run();
        found->statement.reset();
        written[static_cast<std::size_t>(row.table)] = true;
    }
    // Reached only when every row has run: a statement that throws leaves nothing noted. Each
    // table is noted once, however many rows it got.
    for (std::size_t t = 0; t < rowTableCount; ++t) {
        if (written[t])
            c.noteWrite(rowTables().of(static_cast<RowTable>(t)).actualTableName(), UpdateKind::insert);
    }
}

}  // namespace idealoom
