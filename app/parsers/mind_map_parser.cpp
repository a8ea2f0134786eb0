/*
 * Gives a format defaults, so that it has to write only parse and extensions: parseForImport wraps
 * parse's single map with an empty report, and parseForImportTaking defers to parseForImportNow,
 * which declines.
 */
#include "parsers/mind_map_parser.h"

namespace idealoom {

void ImportReport::addCuts(const TextBounds& bounds) {
    for (const CutText& cut : bounds.nodeCuts()) {
        if (cutTexts.size() < TextBounds::namedCuts)
            cutTexts.push_back(cut);
    }
    // Counted in full even once cutTexts holds its namedCuts, so the totals can exceed the texts
    // kept there.
    cutNodeTexts += bounds.nodeCutCount();
    cutOtherTexts += bounds.otherCutCount();
}

QCoro::Task<ParsedImport> MindMapParser::parseForImport(QByteArray bytes, QString fileName) const {
    ParsedImport result;
    result.maps.push_back(co_await parse(std::move(bytes), std::move(fileName)));
    co_return result;
}

std::optional<ParsedImport> MindMapParser::parseForImportNow(const QByteArray&, const QString&) const {
    return std::nullopt;
}

std::optional<ParsedImport> MindMapParser::parseForImportTaking(QByteArray& bytes, const QString& fileName,
                                                                const std::function<QByteArray()>&) const {
    return parseForImportNow(bytes, fileName);
}

}  // namespace idealoom
