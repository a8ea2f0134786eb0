// Any text as the XML of a .mm file: where the scanner that drops forbidden character references
// reads it, QXmlStreamReader reads the text without them to the same tokens, and dropping them
// counts as many as the scanner dropped. Where QXmlStreamReader refuses that text, it also refuses
// the text with an allowed reference in the place of each dropped one.

#include <QString>
#include <QXmlStreamReader>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "parsers/shared/xml_scanner.h"
#include "parsers/shared/xml_tree.h"

namespace {

using idealoom::XmlToken;

// One line per token, text runs merged and white space outside the document element left out.
class TokenLines {
public:
    void add(const XmlToken& token) {
        switch (token.type) {
            case QXmlStreamReader::StartElement: {
                QString line = u'<' + token.name.toString() + u'|' + token.localName.toString();
                for (const auto& a : token.attributes)
                    line += u' ' + a.name.toString() + u'=' + a.value.toString() + u';';
                lines_.push_back(line);
                ++depth_;
                break;
            }
            case QXmlStreamReader::EndElement:
                lines_.push_back(QStringLiteral("</") + token.name.toString());
                --depth_;
                break;
            case QXmlStreamReader::Characters:
                if (depth_ == 0)
                    break;
                if (!lines_.empty() && lines_.back().startsWith(u'"'))
                    lines_.back() += token.text;
                else
                    lines_.push_back(u'"' + token.text.toString());
                break;
            case QXmlStreamReader::Comment:
                lines_.push_back(u'!' + token.text.toString());
                break;
            case QXmlStreamReader::ProcessingInstruction:
                lines_.push_back(u'?' + token.name.toString() + u'|' + token.text.toString());
                break;
            default:
                break;
        }
    }
    std::vector<QString> lines_;
    int depth_ = 0;
};

std::optional<std::vector<QString>> readerLines(const QString& text) {
    QXmlStreamReader reader(text);
    const std::unique_ptr<QXmlStreamEntityResolver> resolver = idealoom::htmlEntityResolver();
    idealoom::boundXmlReader(reader, *resolver);
    idealoom::XmlReaderTokens tokens(reader);
    TokenLines lines;
    bool rooted = false;
    while (!tokens.atEnd()) {
        const XmlToken& token = tokens.next();
        if (token.type == QXmlStreamReader::DTD)
            return std::nullopt;
        rooted = rooted || token.type == QXmlStreamReader::StartElement;
        lines.add(token);
    }
    if (reader.hasError() || !rooted)
        return std::nullopt;
    return lines.lines_;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString dropped = text;
    const std::vector<idealoom::DroppedReference> references =
        idealoom::dropForbiddenCharacterReferences(dropped);
    const std::optional<std::vector<QString>> read = readerLines(dropped);
    try {
        idealoom::XmlScanner scanner(text, idealoom::XmlScanner::ForbiddenReferences::drop);
        TokenLines lines;
        while (!scanner.atEnd()) lines.add(scanner.next());
        if (!read || lines.lines_ != *read ||
            scanner.droppedReferences() != static_cast<int>(references.size()))
            __builtin_trap();
    } catch (const idealoom::XmlScanner::Unsure&) {
    }
    if (!read || references.empty())
        return 0;
    // Each dropped reference stood where a character may stand.
    std::vector<qsizetype> lineStarts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n')))
            lineStarts.push_back(i + 1);
    }
    std::vector<std::pair<qsizetype, qsizetype>> places;
    qint64 line = 0;
    qsizetype before = 0;
    for (const idealoom::DroppedReference& reference : references) {
        if (reference.line != line)
            before = 0;
        line = reference.line;
        places.emplace_back(lineStarts[static_cast<std::size_t>(line - 1)] + reference.column + before,
                            reference.length);
        before += reference.length;
    }
    QString allowed = text;
    for (auto place = places.rbegin(); place != places.rend(); ++place)
        allowed.replace(place->first, place->second, QStringLiteral("&#65;"));
    if (!readerLines(allowed))
        __builtin_trap();
    return 0;
}
