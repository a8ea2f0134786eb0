/*
 * Turns a node's tags and attributes into editable text and parses such text back into lists.
 * Parsing is lenient: pieces are trimmed and unusable ones skipped, so no input is reported as an
 * error.
 */
#include "features/map_view/actions/node_text_formats.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <vector>

namespace idealoom {

QString formatTagText(const ModelList<QString>& tags) {
    QStringList parts;
    for (const QString& tag : tags)
        parts.append(tag);
    return parts.join(QStringLiteral(", "));
}

ModelList<QString> parseTagText(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[\\n\\r,]+"));
    std::vector<QString> tags;
    QSet<QString> seen;
    // "a, b\nb,,c" gives a, b, c: runs of separators count as one, and the first occurrence
    // decides the order. The comparison is case-sensitive.
    for (const QString& part : text.split(separators)) {
        const QString tag = part.trimmed();
        if (tag.isEmpty() || seen.contains(tag))
            continue;
        seen.insert(tag);
        tags.push_back(tag);
    }
    return ModelList<QString>(std::move(tags));
}

QString formatAttributeText(const ModelList<NodeAttribute>& attributes) {
    QStringList lines;
    for (const NodeAttribute& attribute : attributes) {
        // A blank value leaves just the key, which parses back to an empty value.
        if (attribute.value().trimmed().isEmpty())
            lines.append(attribute.key());
        else
            lines.append(attribute.key() + QStringLiteral(": ") + attribute.value());
    }
    return lines.join(u'\n');
}

ModelList<NodeAttribute> parseAttributeText(const QString& text) {
    std::vector<NodeAttribute> attributes;
    for (const QString& rawLine : text.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        // Only the first colon splits: "time: 10:30" gives "time" and "10:30".
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0) {
            attributes.emplace_back(line, QString());
            continue;
        }
        const QString key = line.left(colon).trimmed();
        // A line such as ": x" has no key and is dropped. Repeated keys are kept, unlike repeated
        // tags.
        if (key.isEmpty())
            continue;
        attributes.emplace_back(key, line.mid(colon + 1).trimmed());
    }
    return ModelList<NodeAttribute>(std::move(attributes));
}

}  // namespace idealoom
