#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "core/models/mind_map.h"
#include "parsers/shared/text_bounds.h"

namespace idealoom {

// What a parse noticed that the user should hear of, beside the maps it made.
struct ImportReport {
    // The encoding the reader chose for a file that names none and is not UTF-8 ("Windows-1251").
    std::optional<QString> assumedEncoding{};
    // Icons and markers left out because the program has no icon for them.
    int droppedIcons = 0;
    // References to characters that XML does not allow ("&#0;"), left out of the text they stood in.
    int droppedCharacterReferences = 0;
    // Texts longer than their bound (text_bounds), cut or left out: the first few of the nodes'
    // (TextBounds::namedCuts), how many of the nodes' there were, and how many others.
    std::vector<CutText> cutTexts{};
    int cutNodeTexts = 0;
    int cutOtherTexts = 0;

    void addCuts(const TextBounds& bounds);
};

// The maps of one file as the library imports them, with the report of their reading.
struct ParsedImport {
    std::vector<MindMap> maps{};
    ImportReport report{};
};

// One import format. A parser reads only the bytes it is given (no database, file, network or
// log) and keeps nothing between parses; a file it cannot read makes parse throw ImportError.
class MindMapParser {
public:
    virtual ~MindMapParser() = default;

    // The extensions of this format's files, in lower case without the dot ("mm"). The import's
    // file dialog and the library's texts offer them, so a new format is named only here.
    virtual QStringList extensions() const = 0;
    // The extension in lower case, without the dot.
    virtual bool canParse(const QString& extension) const { return extensions().contains(extension); }
    // fileName: the name with its extension and without a folder, the title of last resort.
    virtual QCoro::Task<MindMap> parse(QByteArray bytes, QString fileName) const = 0;
    // The maps that the library makes of the file (one for most formats), with the report.
    virtual QCoro::Task<ParsedImport> parseForImport(QByteArray bytes, QString fileName) const;
    // The same maps read at once, on whatever thread calls it, for a reader that waits for nothing;
    // none when this format can only be read through parseForImport. Throws as parse does, and
    // CancelledError when a ReadingStop of the calling thread asks it to stop.
    virtual std::optional<ParsedImport> parseForImportNow(const QByteArray& bytes,
                                                          const QString& fileName) const;
    // The same, letting the bytes go (leaving them empty) once the reading is done with them, so
    // that a large file and what is read from it are not held long at once; none leaves them as
    // they were. With `readAgain` (the same bytes from where they came), they may go as soon as
    // they are decoded: a reading that has to start over asks for them again.
    virtual std::optional<ParsedImport> parseForImportTaking(
        QByteArray& bytes, const QString& fileName, const std::function<QByteArray()>& readAgain = {}) const;
};

}  // namespace idealoom
