#include "parsers/xmind_parser.h"

#include <QRegularExpression>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "parsers/shared/import_error.h"
#include "core/models/root_balance.h"
#include "parsers/shared/utf8_text.h"
#include "parsers/shared/value_text.h"
#include "parsers/shared/xml_tree.h"
#include "parsers/shared/zip_archive.h"
#include "parsers/xmind_content.h"

namespace idealoom {

namespace xmind {

void ParseState::addNode(MindMapNode::Fields fields) {
    bounds.boundNode(fields);
    nodeIndex_.insert(fields.id, nodes.size());
    nodes.emplace_back(std::move(fields));
}

void ParseState::addEdge(MindMapEdge::Fields fields) {
    bounds.boundEdge(fields);
    edges.emplace_back(std::move(fields));
}

void ParseState::addBoundary(Boundary::Fields fields) {
    bounds.bound(fields.title);
    boundaries.emplace_back(std::move(fields));
}

void ParseState::addSheet(Sheet::Fields fields) {
    bounds.bound(fields.title);
    sheets.emplace_back(std::move(fields));
}

bool ParseState::makeSummary(const QString& nodeId, std::vector<QString> covered) {
    auto found = nodeIndex_.constFind(nodeId);
    if (found == nodeIndex_.constEnd())
        return false;
    MindMapNode& node = nodes[*found];
    node = node.copyWith({.nodeType = NodeType::summary, .summaryOf = ModelList<QString>(std::move(covered))});
    return true;
}

LocalDateTime ParseState::topicTime(std::optional<qint64> timestampMs) const {
    if (!timestampMs)
        return parseTime;
    return instantFromMs(*timestampMs).value_or(parseTime);
}

QString normalizeMapTitle(const QString& text) {
    return text.simplified();
}

std::optional<QString> usableLink(const std::optional<QString>& link) {
    if (!link || link->startsWith(QLatin1String("xmind:")))
        return std::nullopt;
    return link;
}

std::optional<QString> imageReference(const QString& source) {
    const QString reference = source.startsWith(QLatin1String("xap:")) ? source.mid(4) : source;
    return reference.isEmpty() ? std::nullopt : std::optional<QString>(reference);
}

std::vector<QString> sliceChildren(const std::vector<QString>& ids, qint64 start, qint64 end) {
    if (start < 0)
        start = 0;
    if (end < start)
        end = start;
    std::vector<QString> slice;
    const auto size = static_cast<qint64>(ids.size());
    for (qint64 place = start; place <= end && place < size; ++place)
        slice.push_back(ids[static_cast<std::size_t>(place)]);
    return slice;
}

std::vector<QString> parseSummaryRange(QStringView text, const std::vector<QString>& ids) {
    static const QRegularExpression pattern(QStringLiteral("\\(([0-9]+),([0-9]+)\\)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    bool startOk = false;
    bool endOk = false;
    const qint64 start = match.capturedView(1).toLongLong(&startOk);
    const qint64 end = match.capturedView(2).toLongLong(&endOk);
    if (!startOk || !endOk)
        throw ImportError(ImportError::Kind::outOfRange,
                          QStringLiteral("Range number too large: ") + match.captured(0));
    if (end < start)
        return {};
    return sliceChildren(ids, start, end);
}

std::vector<QString> freshIds(const IdTable& table, const std::vector<QString>& fileIds) {
    std::vector<QString> fresh;
    fresh.reserve(fileIds.size());
    for (const QString& fileId : fileIds) {
        if (std::optional<QString> id = table.find(fileId))
            fresh.push_back(*id);
    }
    return fresh;
}

}  // namespace xmind

namespace {

using xmind::ParseState;

const QString placeholderMessage = QStringLiteral(
    "XMind warning placeholder detected. Please open and resave this file in XMind 8 Update 3+ (or a newer XMind "
    "version), then import again.");

QString stripExt(const QString& fileName) {
    return fileName.section(u'.', 0, 0);
}

NodeStyle::Fields parseTopicProperties(const XmlElement& properties) {
    NodeStyle::Fields fields{
        .color = [&]() -> std::optional<QString> {
            const QString* v = properties.attribute(u"fo:color");
            return v ? std::optional<QString>(*v) : std::nullopt;
        }(),
        .backgroundColor = [&]() -> std::optional<QString> {
            const QString* v = properties.attribute(u"svg:fill");
            return v ? std::optional<QString>(*v) : std::nullopt;
        }(),
    };
    if (const QString* family = properties.attribute(u"fo:font-family"))
        fields.fontFamily = *family;
    if (const QString* size = properties.attribute(u"fo:font-size")) {
        QString digits;
        for (const QChar c : *size) {
            if ((c >= u'0' && c <= u'9') || c == u'.')
                digits += c;
        }
        fields.fontSize = readRealNumber(digits);
    }
    return fields;
}

struct StyleSheet {
    std::vector<NamedStyle> namedStyles;
    MapProperties properties = MapProperties::defaultValue();
};

StyleSheet parseStyleSheet(const QByteArray& bytes, const QString& mapId, TextBounds& bounds) {
    const QString what = QStringLiteral("styles.xml");
    const XmlDocument document = XmlDocument::parse(decodeUtf8Strict(bytes, what), what);
    StyleSheet sheet;
    bool mapStyleSeen = false;
    for (const XmlElement& element : document.elements()) {
        if (element.name() != u"style")
            continue;
        const QString type = element.attributeOr(u"type");
        if (type == u"map" && !mapStyleSeen) {
            mapStyleSeen = true;
            if (const XmlElement* mapProperties = element.child(u"map-properties")) {
                std::vector<QString> colours;
                for (QString& piece :
                     mapProperties->attributeOr(u"multi-line-colors").split(u' ', Qt::SkipEmptyParts)) {
                    bounds.bound(piece);
                    colours.push_back(std::move(piece));
                }
                sheet.properties = MapProperties({.edgeColorConfiguration = ModelList<QString>(std::move(colours))});
            }
        }
        const QString* id = element.attribute(u"id");
        if (!id || type != u"topic")
            continue;
        const XmlElement* topicProperties = element.child(u"topic-properties");
        if (!topicProperties)
            continue;
        NamedStyle::Fields style{.id = IdTable::freshId(), .mapId = mapId, .name = *id};
        bounds.bound(style.name);
        NodeStyle::Fields look = parseTopicProperties(*topicProperties);
        bounds.boundStyle(look);
        style.style = NodeStyle(std::move(look));
        sheet.namedStyles.emplace_back(std::move(style));
    }
    return sheet;
}

// XMind Zen encrypts the content with a password and says so in manifest.json.
void throwIfEncrypted(ZipArchive& archive) {
    const std::optional<QByteArray> manifest = archive.fileBytes(QStringLiteral("manifest.json"));
    if (!manifest)
        return;
    const nlohmann::json json = nlohmann::json::parse(manifest->constData(), manifest->constData() + manifest->size(),
                                                      nullptr, false);
    if (!json.is_object())
        return;
    const auto entries = json.find("file-entries");
    if (entries == json.end() || !entries->is_object())
        return;
    for (const char* name : {"content.json", "content.xml"}) {
        const auto entry = entries->find(name);
        if (entry != entries->end() && entry->is_object() && entry->contains("encryption-data"))
            throw ImportError(ImportError::Kind::encrypted,
                              QStringLiteral("Encrypted XMind files are not supported. Remove the password in XMind, "
                                             "save the file and import it again."));
    }
}

void throwIfWarningPlaceholderMap(const MindMap& map) {
    static const QStringList warnings{QStringLiteral("warning"), QStringLiteral("warnung"),
                                      QStringLiteral("attention"), QStringLiteral("警告"), QStringLiteral("경고")};
    static const QStringList notices{QStringLiteral("can not be opened normally"),
                                     QStringLiteral("cannot be opened normally"), QStringLiteral("xmind 8 update 3"),
                                     QStringLiteral("永久性丢失"), QStringLiteral("영구적으로 손실")};
    const auto containsAny = [](const QString& text, const QStringList& needles) {
        for (const QString& needle : needles) {
            if (text.contains(needle))
                return true;
        }
        return false;
    };
    bool warningSeen = false;
    bool noticeSeen = false;
    for (const MindMapNode& node : map.nodes()) {
        const QString text = node.text().toLower();
        if (text.trimmed().isEmpty())
            continue;
        warningSeen = warningSeen || containsAny(text, warnings);
        noticeSeen = noticeSeen || containsAny(text, notices);
        if (warningSeen && noticeSeen)
            throw ImportError(ImportError::Kind::placeholder, placeholderMessage);
    }
}

MindMap finishMap(ParseState& state, const QString& fileName, std::vector<NamedStyle> namedStyles,
                  const MapProperties& properties) {
    const QString title = state.sheets.empty() ? stripExt(fileName) : state.sheets.front().title();
    for (const Sheet& sheet : state.sheets)
        balanceRootChildren(state.nodes, sheet.rootNodeId());
    return MindMap({
        .id = state.mapId,
        .title = title,
        .sourceFormat = SourceFormat::xmind,
        .createdAt = state.parseTime,
        .modifiedAt = state.parseTime,
        .sheets = ModelList<Sheet>(std::move(state.sheets)),
        .nodes = ModelList<MindMapNode>(std::move(state.nodes)),
        .edges = ModelList<MindMapEdge>(std::move(state.edges)),
        .namedStyles = ModelList<NamedStyle>(std::move(namedStyles)),
        .boundaries = ModelList<Boundary>(std::move(state.boundaries)),
        .properties = properties,
    });
}

}  // namespace

bool XMindParser::canParse(const QString& extension) const {
    return extension == u"xmind";
}

QCoro::Task<MindMap> XMindParser::parse(QByteArray bytes, QString fileName) const {
    co_return parseNow(bytes, fileName);
}

QCoro::Task<std::vector<MindMap>> XMindParser::parseAsSeparateMaps(QByteArray bytes, QString fileName) const {
    co_return parseAsSeparateMapsNow(bytes, fileName);
}

QCoro::Task<ParsedImport> XMindParser::parseForImport(QByteArray bytes, QString fileName) const {
    ParsedImport result;
    result.maps = parseAsSeparateMapsNow(bytes, fileName, &result.report);
    co_return result;
}

std::optional<ParsedImport> XMindParser::parseForImportNow(const QByteArray& bytes,
                                                           const QString& fileName) const {
    ParsedImport result;
    result.maps = parseAsSeparateMapsNow(bytes, fileName, &result.report);
    return result;
}

MindMap XMindParser::parseNow(const QByteArray& bytes, const QString& fileName, ImportReport* report) {
    ZipArchive archive(bytes);
    throwIfEncrypted(archive);
    std::optional<QByteArray> content = archive.fileBytes(QStringLiteral("content.json"));
    const bool json = content.has_value();
    if (!json)
        content = archive.fileBytes(QStringLiteral("content.xml"));
    if (!content)
        throw ImportError(ImportError::Kind::missingContent,
                          QStringLiteral("Neither content.xml nor content.json found in .xmind archive"));

    ParseState state(IdTable::freshId(), LocalDateTime::now());
    StyleSheet styles;
    if (const std::optional<QByteArray> styleBytes = archive.fileBytes(QStringLiteral("styles.xml")))
        styles = parseStyleSheet(*styleBytes, state.mapId, state.bounds);

    if (json)
        xmind::parseJsonContent(state, *content);
    else
        xmind::parseXmlContent(state, *content);
    MindMap map = finishMap(state, fileName, std::move(styles.namedStyles), styles.properties);
    throwIfWarningPlaceholderMap(map);
    if (report) {
        report->droppedIcons = state.droppedIcons;
        report->addCuts(state.bounds);
    }
    return map;
}

std::vector<MindMap> XMindParser::parseAsSeparateMapsNow(const QByteArray& bytes, const QString& fileName,
                                                         ImportReport* report) {
    MindMap parsed = parseNow(bytes, fileName, report);
    if (parsed.sheets().size() < 2)
        return {parsed};

    QHash<QString, const MindMapNode*> nodesById;
    for (const MindMapNode& node : parsed.nodes())
        nodesById.insert(node.id(), &node);

    std::vector<MindMap> maps;
    maps.reserve(parsed.sheets().size());
    for (const Sheet& sheet : parsed.sheets()) {
        const QString mapId = IdTable::freshId();
        std::vector<MindMapNode> nodes;
        for (const MindMapNode& node : parsed.nodes()) {
            if (node.sheetId() == sheet.id())
                nodes.push_back(node.copyWith({.mapId = mapId}));
        }
        std::vector<MindMapEdge> edges;
        for (const MindMapEdge& edge : parsed.edges()) {
            if (edge.sheetId() == sheet.id())
                edges.push_back(edge.copyWith(mapId));
        }
        std::vector<Boundary> boundaries;
        for (const Boundary& boundary : parsed.boundaries()) {
            if (boundary.sheetId() != sheet.id())
                continue;
            Boundary::Fields fields = boundary.fields();
            fields.mapId = mapId;
            boundaries.emplace_back(std::move(fields));
        }
        std::vector<NamedStyle> namedStyles;
        for (const NamedStyle& style : parsed.namedStyles())
            namedStyles.emplace_back(NamedStyle::Fields{
                .id = IdTable::freshId(), .mapId = mapId, .name = style.name(), .style = style.style()});

        QString title;
        if (const MindMapNode* root = nodesById.value(sheet.rootNodeId()))
            title = xmind::normalizeMapTitle(root->text());
        if (title.isEmpty())
            title = xmind::normalizeMapTitle(sheet.title());
        if (title.isEmpty())
            title = sheet.title();

        Sheet::Fields sheetFields = sheet.fields();
        sheetFields.mapId = mapId;
        sheetFields.displayOrder = 0;
        maps.emplace_back(MindMap::Fields{
            .id = mapId,
            .title = title,
            .sourceFormat = parsed.sourceFormat(),
            .createdAt = parsed.createdAt(),
            .modifiedAt = parsed.modifiedAt(),
            .lastOpened = parsed.lastOpened(),
            .sheets = {Sheet(std::move(sheetFields))},
            .nodes = ModelList<MindMapNode>(std::move(nodes)),
            .edges = ModelList<MindMapEdge>(std::move(edges)),
            .namedStyles = ModelList<NamedStyle>(std::move(namedStyles)),
            .boundaries = ModelList<Boundary>(std::move(boundaries)),
            .properties = parsed.properties(),
        });
    }
    return maps;
}

}  // namespace idealoom
