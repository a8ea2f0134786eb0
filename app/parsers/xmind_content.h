#pragma once

// Internal to the XMind reader: the state of one parse, shared by its JSON and XML content.

#include <QHash>
#include <QString>
#include <QStringView>
#include <vector>

#include "core/models/mind_map.h"
#include "parsers/shared/id_table.h"
#include "parsers/shared/text_bounds.h"

namespace idealoom::xmind {

struct ParseState {
    ParseState(QString id, LocalDateTime time) : mapId(std::move(id)), parseTime(time) {}

    QString mapId;
    LocalDateTime parseTime;
    IdTable ids;
    std::vector<Sheet> sheets;
    std::vector<MindMapNode> nodes;  // each topic before its children, sheet after sheet
    std::vector<MindMapEdge> edges;
    std::vector<Boundary> boundaries;
    int droppedIcons = 0;  // markers that have no program icon
    TextBounds bounds;

    // Each record with its texts bounded.
    void addNode(MindMapNode::Fields fields);
    void addEdge(MindMapEdge::Fields fields);
    void addBoundary(Boundary::Fields fields);
    void addSheet(Sheet::Fields fields);
    // Makes the node with this id a summary of `covered`; false when no node has the id.
    bool makeSummary(const QString& nodeId, std::vector<QString> covered);
    // A topic's time: a timestamp of 1 or more, else the parse time. Throws beyond the date range.
    LocalDateTime topicTime(std::optional<qint64> timestampMs) const;

private:
    QHash<QString, std::size_t> nodeIndex_;
};

QString normalizeMapTitle(const QString& text);
// "xmind:" links point inside XMind and are dropped.
std::optional<QString> usableLink(const std::optional<QString>& link);
// A leading "xap:" removed; empty gives none.
std::optional<QString> imageReference(const QString& source);
// The ids at places start … end of the first "(start,end)" in the text. Throws ImportError
// (outOfRange) for numbers beyond a signed 64-bit integer.
std::vector<QString> parseSummaryRange(QStringView text, const std::vector<QString>& ids);
std::vector<QString> sliceChildren(const std::vector<QString>& ids, qint64 start, qint64 end);
// File ids replaced by their fresh ids.
std::vector<QString> freshIds(const IdTable& table, const std::vector<QString>& fileIds);

// The sheets of either content form in order, each read by a `Reader` of that form: a sheet's id is
// taken first, then a sheet without a root topic is skipped; the title is the root topic's, else the
// sheet's own, else "Sheet n", where n counts every sheet before it, skipped ones too.
template <typename Reader, typename Element>
void readSheets(ParseState& state, const std::vector<const Element*>& sheets) {
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const Element& sheet = *sheets[i];
        const QString sheetId = state.ids.claim(Reader::sheetFileId(sheet));
        const Element* rootTopic = Reader::rootTopicOf(sheet);
        if (!rootTopic)
            continue;
        QString title = normalizeMapTitle(Reader::titleOf(*rootTopic));
        if (title.isEmpty())
            title = normalizeMapTitle(Reader::titleOf(sheet));
        if (title.isEmpty())
            title = QStringLiteral("Sheet %1").arg(i + 1);

        Reader reader(state, sheetId);
        const QString rootId = reader.readTopicTree(*rootTopic);
        reader.readRelationships(sheet);
        state.addSheet(Sheet::Fields{.id = sheetId,
                                     .mapId = state.mapId,
                                     .title = title,
                                     .rootNodeId = rootId,
                                     .displayOrder = static_cast<qint64>(i)});
    }
}

void parseJsonContent(ParseState& state, const QByteArray& bytes);
void parseXmlContent(ParseState& state, const QByteArray& bytes);

}  // namespace idealoom::xmind
