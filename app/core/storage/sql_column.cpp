/*
 * Turns a static column description into the SQL text that names and declares the column. The
 * descriptor copies the names but only points at its ColumnSpec, which therefore has to outlive
 * it.
 */
#include "core/storage/sql_column.h"

#include <QRegularExpression>

namespace idealoom {

QString quoteIdentifier(const QString& name) {
    QString quoted = name;
    // Doubling keeps an inner quote from ending the identifier: a"b becomes "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

SqlColumn::SqlColumn(const ColumnSpec& spec, QString tableName)
    : spec_(&spec), name_(QString::fromLatin1(spec.name)), tableName_(std::move(tableName)) {}

std::optional<QString> SqlColumn::cascadeParent() const {
    if (!spec_->constraint)
        return std::nullopt;
    // The quotes around the parent are optional. From `REFERENCES maps (id) ON DELETE CASCADE` the
    // captured word is maps; a reference without the cascade gives no parent.
    static const QRegularExpression reference(
        QString::fromLatin1("REFERENCES\\s+\"?(\\w+)\"?\\s*\\(.*ON DELETE CASCADE"));
    const QRegularExpressionMatch match = reference.match(QString::fromLatin1(spec_->constraint));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QString SqlColumn::storageType() const {
    switch (spec_->type) {
        case ColumnType::text:
            return QStringLiteral("TEXT");
        case ColumnType::real:
            return QStringLiteral("REAL");
        case ColumnType::blob:
            return QStringLiteral("BLOB");
        case ColumnType::integer:
        case ColumnType::boolean:
        case ColumnType::dateTime:
            return QStringLiteral("INTEGER");
    }
    return QStringLiteral("TEXT");
}

QString SqlColumn::definition() const {
    // A non-nullable integer column n with the default literal 0 becomes "n" INTEGER NOT NULL
    // DEFAULT 0.
    QString text = quoteIdentifier(name_) + u' ' + storageType() +
                   (spec_->nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
    if (spec_->defaultLiteral)
        text += QStringLiteral(" DEFAULT ") + QString::fromLatin1(spec_->defaultLiteral);
    if (spec_->constraint)
        text += u' ' + QString::fromLatin1(spec_->constraint);
    return text;
}

QString SqlColumn::qualifiedName() const {
    return quoteIdentifier(tableName_) + u'.' + quoteIdentifier(name_);
}

}  // namespace idealoom
