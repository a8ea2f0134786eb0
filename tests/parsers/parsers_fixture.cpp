/*
 * Builds ZIP and .xmind archives in memory and looks up nodes in parsed maps, so that parser tests
 * need no files of their own. The two xmind helpers choose entry names and leave the writing to
 * makeZip, which throws std::runtime_error when libzip refuses a step. The lookup helpers scan the
 * map's nodes in order and return the first match.
 */
#include "parsers_fixture.h"

#include <QSet>
#include <stdexcept>
#include <zip.h>

namespace idealoom::testing {

QByteArray makeZip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // zip_close gives up the archive's reference to this source. The extra reference taken here
    // keeps the written bytes readable until zip_source_free below.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create test archive");
    // libzip reads entry data only in zip_close, so these copies must live until then. When the
    // vector grows, the QByteArray objects move but their character data stays in place.
    std::vector<QByteArray> keep;
    for (const ZipEntry& entry : entries) {
        keep.push_back(entry.content);
        // The final 0 tells libzip not to free the data, which still belongs to the QByteArray.
        zip_source_t* data = zip_source_buffer(archive, keep.back().constData(),
                                               static_cast<zip_uint64_t>(keep.back().size()), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0)
            throw std::runtime_error("cannot add test entry");
        // Level 9 matters only to deflated entries. The index is cast to unsigned only after the
        // check for a negative value.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
        if (entry.password &&
            zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, entry.password) != 0)
            throw std::runtime_error("cannot encrypt test entry");
    }
    // The archive is actually written here, into the buffer, so the reading below has to come
    // after it.
    if (zip_close(archive) != 0)
        throw std::runtime_error("cannot write test archive");
    // Seeking to the end and asking for the position gives the size; the source must then be
    // rewound, or the read would start at the end.
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

QByteArray xmindWithJson(const QByteArray& contentJson, const QByteArray& stylesXml) {
    std::vector<ZipEntry> entries{{"content.json", contentJson}};
    // Without styles the archive has no styles.xml entry at all, rather than an empty one.
    if (!stylesXml.isEmpty())
        entries.push_back({"styles.xml", stylesXml});
    return makeZip(entries);
}

QByteArray xmindWithXml(const QByteArray& contentXml, const QByteArray& stylesXml) {
    std::vector<ZipEntry> entries{{"content.xml", contentXml}};
    if (!stylesXml.isEmpty())
        entries.push_back({"styles.xml", stylesXml});
    return makeZip(entries);
}

// The result points at an element of the map's node list, so it must not be used after the map is
// gone.
const MindMapNode* nodeWithText(const MindMap& map, const QString& text) {
    for (const MindMapNode& node : map.nodes()) {
        if (node.text() == text)
            return &node;
    }
    return nullptr;
}

const MindMapNode& node(const MindMap& map, const QString& text) {
    const MindMapNode* found = nodeWithText(map, text);
    if (!found)
        throw std::logic_error("no node " + text.toStdString());
    return *found;
}

const MindMapNode* nodeWithId(const MindMap& map, const QString& id) {
    for (const MindMapNode& node : map.nodes()) {
        if (node.id() == id)
            return &node;
    }
    return nullptr;
}

std::vector<QString> textsOf(const MindMap& map) {
    std::vector<QString> texts;
    for (const MindMapNode& node : map.nodes())
        texts.push_back(node.text());
    return texts;
}

std::vector<QString> listOf(const ModelList<QString>& list) {
    return list.items();
}

bool idsAreUnique(const MindMap& map) {
    // One set serves all the kinds of record, so a sheet and a node that share an id count as a
    // duplicate too.
    QSet<QString> seen;
    const auto fresh = [&seen](const QString& id) {
        if (seen.contains(id))
            return false;
        seen.insert(id);
        return true;
    };
    for (const Sheet& s : map.sheets())
        if (!fresh(s.id()))
            return false;
    for (const MindMapNode& n : map.nodes())
        if (!fresh(n.id()))
            return false;
    for (const MindMapEdge& e : map.edges())
        if (!fresh(e.id()))
            return false;
    for (const Boundary& b : map.boundaries())
        if (!fresh(b.id()))
            return false;
    for (const NamedStyle& s : map.namedStyles())
        if (!fresh(s.id()))
            return false;
    return true;
}

}  // namespace idealoom::testing
