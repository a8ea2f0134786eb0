#include "parsers/mind_map_parser.h"

namespace idealoom {

QCoro::Task<ParsedImport> MindMapParser::parseForImport(QByteArray bytes, QString fileName) const {
    ParsedImport result;
    result.maps.push_back(co_await parse(std::move(bytes), std::move(fileName)));
    co_return result;
}

std::optional<ParsedImport> MindMapParser::parseForImportNow(const QByteArray&, const QString&) const {
    return std::nullopt;
}

}  // namespace idealoom
