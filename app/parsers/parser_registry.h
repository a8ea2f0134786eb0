#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "parsers/mind_map_parser.h"
#include "platform/state/provider.h"

namespace idealoom {

// The import formats in a fixed order; the first parser that accepts a file's extension reads it.
class ParserRegistry {
public:
    explicit ParserRegistry(std::vector<std::shared_ptr<const MindMapParser>> parsers);

    // The extension is the text after the last "." (the whole name without one), lower-cased.
    // Null when no parser accepts it, for a name ending in "." and for an empty name.
    const MindMapParser* parserFor(const QString& fileName) const;
    const std::vector<std::shared_ptr<const MindMapParser>>& parsers() const { return parsers_; }
    // Every parser's extensions, in the registry's order: {"mm", "xmind"} for the program's.
    QStringList extensions() const;

private:
    std::vector<std::shared_ptr<const MindMapParser>> parsers_;
};

// The program's registry: Freeplane first, then XMind. Tests may put another in its place.
extern const platform::Provider<ParserRegistry> parserRegistryProvider;

}  // namespace idealoom
