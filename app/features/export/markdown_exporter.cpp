#include "features/export/markdown_exporter.h"

#include <QRegularExpression>
#include <algorithm>

#include "core/util/bidi_isolation.h"
#include "features/export/export_tree.h"
#include "features/export/html_exporter.h"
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

// Labels, notes and titles come from imported files and model replies: every character that
// Markdown or HTML would read as markup is escaped, so no tag, entity, emphasis or link of theirs
// comes alive and nothing breaks out of a link's text. A backslash keeps the character as text.
// GitHub's extended web autolinks are the exception: they take the text as it stands in the file,
// so a backslash inside one would show. None may begin, then: the ":" of "://" and the "." of
// "www." are escaped too. (A mail address becomes a link of the text as it reads, escapes undone,
// and stays one.) Bidirectional controls are kept to themselves.
QString escapeInline(const QString& source) {
    const QString text = isolateBidiControls(source);
    QString escaped;
    escaped.reserve(text.size() + 8);
    const auto at = [&text](qsizetype i) { return i >= 0 && i < text.size() ? text.at(i) : QChar(); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        bool markup = QStringView(u"\\`*_[]<>~|").contains(c);
        // "&" only matters where it could begin an entity such as &lt; or &#60;.
        if (c == u'&')
            markup = at(i + 1) == u'#' || (at(i + 1).unicode() < 128 && at(i + 1).isLetter());
        else if (c == u':')
            markup = at(i + 1) == u'/' && at(i + 2) == u'/';
        else if (c == u'.')
            markup = i >= 3 && text.sliced(i - 3, 3).compare(QLatin1String("www"), Qt::CaseInsensitive) == 0;
        if (markup)
            escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

// A line that begins like a block of its own would break the outline: a list marker ("- x",
// "+", "3. x") opens a nested list, dashes or equals signs alone turn the line above into a
// heading or a rule, "#" makes a heading. Applied after escapeInline.
QString withoutBlockStart(const QString& line) {
    if (line.isEmpty() || !(line.front().isDigit() || QStringView(u"-+#=").contains(line.front())))
        return line;
    static const QRegularExpression blockStart(QStringLiteral("^([-+](\\s|$)|-[-\\s]*$|=+\\s*$|#{1,6}(\\s|$))"));
    static const QRegularExpression ordered(QStringLiteral("^(\\d{1,9})([.)])(\\s|$)"));
    if (blockStart.match(line).hasMatch())
        return u'\\' + line;
    const auto number = ordered.match(line);
    if (number.hasMatch())
        return number.captured(1) + u'\\' + line.mid(number.capturedLength(1));
    return line;
}

QString escapedText(const QString& text) {
    return withoutBlockStart(escapeInline(text));
}

// Every character that could end the destination early (a parenthesis, white space, a line break)
// or open another construct is percent-encoded, so the address stays one link. Spaces and tabs
// around it are kept, as Markdown allows them there.
QString linkDestination(const QString& link) {
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    while (begin < link.size() && blank(link.at(begin)))
        ++begin;
    qsizetype end = link.size();
    while (end > begin && blank(link.at(end - 1)))
        --end;
    QString destination = link.left(begin);
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = link.at(i);
        if (!c.isSpace() && c.category() != QChar::Other_Control && !QStringView(u"()<>\\").contains(c)) {
            destination += c;
            continue;
        }
        for (const char byte : QString(c).toUtf8())
            destination += u'%' + QString::number(static_cast<unsigned char>(byte), 16).rightJustified(2, u'0').toUpper();
    }
    return destination + link.mid(end);
}

}  // namespace

QString MarkdownExporter::outline(const MindMap& map) {
    QString out;
    const auto line = [&out](const QString& text) {
        out += text;
        out += u'\n';
    };
    // In the heading a "#" could also close it early.
    line(QStringLiteral("# ") + withoutBlockStart(escapeInline(oneLine(map.title())).replace(u'#', QStringLiteral("\\#"))));
    line({});
    walkExportTree(
        buildExportTree(map),
        [&line](const ExportTreeNode& item, int depth) {
            const QString indent(2 * depth, u' ');
            const QString label = oneLine(exportLabel(item.node));
            const auto link = usableLink(item.node);
            // Only web and mail links become live, as in the HTML export; any other stays text.
            if (link && HtmlExporter::isSafeHref(*link))
                line(indent + QStringLiteral("- [") + escapeInline(label) + QStringLiteral("](") +
                     linkDestination(*link) + u')');
            else if (link)
                line(indent + QStringLiteral("- ") + escapedText(label) + QStringLiteral(" (") +
                     escapeInline(oneLine(link->trimmed())) + u')');
            else
                line(indent + QStringLiteral("- ") + escapedText(label));
            const QString note = htmlToPlainText(item.node.noteHtml());
            if (note.isEmpty())
                return;
            for (const QString& noteLine : note.split(lineEnds()))
                line(indent + QStringLiteral("  > ") + escapedText(noteLine.trimmed()));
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
