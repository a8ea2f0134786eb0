#pragma once

#include "parsers/mind_map_parser.h"

namespace idealoom {

// Reads Freeplane (and FreeMind) ".mm" files: one sheet with the node tree, its styles, icons,
// notes, details, attributes, clouds and arrow links, the map styles and map properties. Every id
// of the file is replaced by a fresh one; nodes get no positions.
class FreeplaneParser : public MindMapParser {
public:
    QStringList extensions() const override;
    QCoro::Task<MindMap> parse(QByteArray bytes, QString fileName) const override;
    QCoro::Task<ParsedImport> parseForImport(QByteArray bytes, QString fileName) const override;
    std::optional<ParsedImport> parseForImportNow(const QByteArray& bytes,
                                                  const QString& fileName) const override;
    std::optional<ParsedImport> parseForImportTaking(
        QByteArray& bytes, const QString& fileName,
        const std::function<QByteArray()>& readAgain = {}) const override;

    // The same reading done at once, for callers without an event loop; fills `report` when given.
    // Throws ImportError.
    static MindMap parseNow(const QByteArray& bytes, const QString& fileName, ImportReport* report = nullptr);
};

}  // namespace idealoom
