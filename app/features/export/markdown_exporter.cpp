#include "features/export/markdown_exporter.h"

#include <QRegularExpression>
#include <algorithm>

#include "features/export/export_tree.h"
#include "features/export/html_plain_text.h"
#include "features/export/product_website.h"

namespace idealoom {
namespace {

const QRegularExpression& lineBreaks() {
    static const QRegularExpression pattern(QStringLiteral("\\r\\n|[\\r\\n\\x{2028}\\x{2029}]"));
    return pattern;
}

const QRegularExpression& lineEnds() {
    static const QRegularExpression pattern(QStringLiteral("\\r\\n|[\\r\\n]"));
    return pattern;
}

QString oneLine(QString text) {
    const bool hasBreak = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
    });
    return hasBreak ? text.replace(lineBreaks(), QStringLiteral(" ")) : text;
}

// A label that begins like a block of its own would break the outline: a list marker ("- x",
// "+", "3. x") opens a nested list, dashes alone ("---") turn the item into a rule, a code fence
// or an HTML tag swallows the lines after it.
// A backslash keeps the character as text.
QString withoutBlockStart(const QString& label) {
    if (label.isEmpty() || !(label.front().isDigit() || QStringView(u"-+*`~<").contains(label.front())))
        return label;
    static const QRegularExpression blockStart(QStringLiteral("^([-+*](\\s|$)|-[-\\s]*$|```|~~~|<)"));
    static const QRegularExpression ordered(QStringLiteral("^(\\d{1,9})([.)])(\\s|$)"));
    if (blockStart.match(label).hasMatch())
        return u'\\' + label;
    const auto number = ordered.match(label);
    if (number.hasMatch())
        return number.captured(1) + u'\\' + label.mid(number.capturedLength(1));
    return label;
}

QString linkText(const QString& label) {
    QString text;
    text.reserve(label.size() + 4);
    for (QChar c : label) {
        if (c == u'\\' || c == u'[' || c == u']')
            text += u'\\';
        text += c;
    }
    return text;
}

// A line break inside an address would end the list item; encoded it stays one address.
QString linkDestination(QString link) {
    return link.replace(u'\r', QStringLiteral("%0D")).replace(u'\n', QStringLiteral("%0A"));
}

}  // namespace

QString MarkdownExporter::outline(const MindMap& map) {
    QString out;
    const auto line = [&out](const QString& text) {
        out += text;
        out += u'\n';
    };
    line(QStringLiteral("# ") + oneLine(map.title()));
    line({});
    walkExportTree(
        buildExportTree(map),
        [&line](const ExportTreeNode& item, int depth) {
            const QString indent(2 * depth, u' ');
            const QString label = oneLine(exportLabel(item.node));
            if (const auto link = usableLink(item.node))
                line(indent + QStringLiteral("- [") + linkText(label) + QStringLiteral("](") + linkDestination(*link) +
                     u')');
            else
                line(indent + QStringLiteral("- ") + withoutBlockStart(label));
            const QString note = htmlToPlainText(item.node.noteHtml());
            if (note.isEmpty())
                return;
            for (const QString& noteLine : note.split(lineEnds()))
                line(indent + QStringLiteral("  > ") + noteLine.trimmed());
        },
        [](const ExportTreeNode&, int) {});
    line({});
    line(QStringLiteral("---"));
    line({});
    const QString website = QString::fromLatin1(productWebsite);
    line(QStringLiteral("*Made with Idealoom — [") + website + QStringLiteral("](") + website + QStringLiteral(")*"));
    return out;
}

QCoro::Task<QByteArray> MarkdownExporter::exportMap(MindMap map) const { co_return outline(map).toUtf8(); }

}  // namespace idealoom
