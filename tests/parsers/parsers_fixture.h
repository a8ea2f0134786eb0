#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

#include "core/models/mind_map.h"

namespace idealoom::testing {

struct ZipEntry {
    QString name;
    QByteArray content;
    bool stored = false;  // kept uncompressed instead of deflated
    const char* password = nullptr;  // set: the archive encrypts the entry with AES-256
};

// A ZIP archive built in memory.
QByteArray makeZip(const std::vector<ZipEntry>& entries);
// An .xmind archive with this content.json (and optional styles.xml).
QByteArray xmindWithJson(const QByteArray& contentJson, const QByteArray& stylesXml = {});
QByteArray xmindWithXml(const QByteArray& contentXml, const QByteArray& stylesXml = {});

// The first node with this text, or null.
const MindMapNode* nodeWithText(const MindMap& map, const QString& text);
// The first node with this text; a test that names a missing one stops with it.
const MindMapNode& node(const MindMap& map, const QString& text);
const MindMapNode* nodeWithId(const MindMap& map, const QString& id);
std::vector<QString> textsOf(const MindMap& map);
std::vector<QString> listOf(const ModelList<QString>& list);

// Whether every record id of the map (sheets, nodes, connectors, frames, named styles) is unique.
bool idsAreUnique(const MindMap& map);

}  // namespace idealoom::testing

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
