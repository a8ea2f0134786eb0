#include "features/export/safe_file_stem.h"

#include <QRegularExpression>

namespace idealoom {

namespace {
constexpr qsizetype maxStemLength = 80;
}

QString safeFileStem(const QString& title) {
    static const QRegularExpression refused(QStringLiteral("[\\\\/:*?\"<>|]"));
    QString stem = title;
    stem.replace(refused, QStringLiteral("-"));
    // Control characters (escape, NUL, the C1 range) have no business in a file name; white space
    // among them becomes a space below.
    stem.removeIf([](QChar c) { return c.category() == QChar::Other_Control && !c.isSpace(); });
    stem = stem.simplified();
    if (stem.isEmpty())
        return QStringLiteral("mindmap");
    if (stem.size() <= maxStemLength)
        return stem;
    qsizetype cut = maxStemLength;
    if (stem.at(cut - 1).isHighSurrogate() && stem.at(cut).isLowSurrogate())
        --cut;
    return stem.left(cut).trimmed();
}

}  // namespace idealoom
