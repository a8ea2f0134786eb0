/*
 * Keeps the import formats as a list and picks a file's reader by the file name alone, without
 * looking at its bytes; the provider at the end builds the program's own list.
 */
#include "parsers/parser_registry.h"

#include "parsers/freeplane_parser.h"
#include "parsers/xmind_parser.h"

namespace idealoom {

ParserRegistry::ParserRegistry(std::vector<std::shared_ptr<const MindMapParser>> parsers)
    : parsers_(std::move(parsers)) {}

const MindMapParser* ParserRegistry::parserFor(const QString& fileName) const {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // Lower case is needed because canParse compares exactly: "a.b.MM" gives "mm".
    const QString extension = (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
    if (extension.isEmpty())
        return nullptr;
    for (const auto& parser : parsers_) {
        // The registry keeps its share, so the pointer is good for as long as the registry lives.
        if (parser->canParse(extension))
            return parser.get();
    }
    return nullptr;
}

QStringList ParserRegistry::extensions() const {
    QStringList all;
    for (const auto& parser : parsers_) all += parser->extensions();
    return all;
}

const platform::Provider<ParserRegistry> parserRegistryProvider{[] {
    return std::make_unique<ParserRegistry>(std::vector<std::shared_ptr<const MindMapParser>>{
        std::make_shared<FreeplaneParser>(), std::make_shared<XMindParser>()});
}};

}  // namespace idealoom
