#pragma once

#include <QList>
#include <vector>

#include "parsers/mind_map_parser.h"

namespace idealoom {

// Reads XMind ".xmind" archives, with the content as JSON ("content.json", which wins) or XML
// ("content.xml") and the style sheet "styles.xml": one sheet per sheet of the file, topics as
// nodes, markers as icons, labels as tags, summaries, boundaries as frames and relationships as
// connectors. Every id of the file is replaced by a fresh one.
class XMindParser : public MindMapParser {
public:
    QStringList extensions() const override;
    QCoro::Task<MindMap> parse(QByteArray bytes, QString fileName) const override;
    // One map per sheet; a file with one sheet gives the map that parse gives.
    QCoro::Task<std::vector<MindMap>> parseAsSeparateMaps(QByteArray bytes, QString fileName) const;
    // One map per sheet, as parseAsSeparateMaps gives them.
    QCoro::Task<ParsedImport> parseForImport(QByteArray bytes, QString fileName) const override;
    std::optional<ParsedImport> parseForImportNow(const QByteArray& bytes,
                                                  const QString& fileName) const override;

    // The same readings done at once, for callers without an event loop; they fill `report` when
    // given. Throw ImportError.
    static MindMap parseNow(const QByteArray& bytes, const QString& fileName, ImportReport* report = nullptr);
    static std::vector<MindMap> parseAsSeparateMapsNow(const QByteArray& bytes, const QString& fileName,
                                                       ImportReport* report = nullptr);
};

}  // namespace idealoom
