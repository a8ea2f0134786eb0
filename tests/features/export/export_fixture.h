/*
 * Builds small in-memory maps for the export tests from short literal lists. A NodeSpec carries
 * only the values a test cares about; makeNode fills in the rest, and makeMap joins nodes and
 * sheets into one MindMap, keeping both lists in the order given. Everything belongs to map "m1"
 * and bears the same fixed time, so equal input gives equal maps. summerTrip is the shared sample
 * for the whole-output tests.
 */
#pragma once

#include <QString>
#include <optional>
#include <ostream>
#include <vector>

#include "core/models/mind_map.h"

// Hand-made maps for the writers: nodes are given in node-list order, sheets by id.
namespace idealoom::testing {

// Filled by position in the tests, so the field order matters: a row that sets sheetId must first
// give link and noteHtml, if only as empty optionals. Swapping two fields of the same type would
// still compile and move the values.
struct NodeSpec {
    QString id;
    std::optional<QString> parentId;
    QString text;
    std::optional<QString> link = std::nullopt;
    std::optional<QString> noteHtml = std::nullopt;
    QString sheetId = QStringLiteral("s1");
};

inline LocalDateTime epoch() { return LocalDateTime::fromSecsSinceEpoch(1700000000); }

inline MindMapNode makeNode(const NodeSpec& spec) {
    return MindMapNode({.id = spec.id,
                        .mapId = QStringLiteral("m1"),
                        .sheetId = spec.sheetId,
                        .parentId = spec.parentId,
                        .text = spec.text,
                        .noteHtml = spec.noteHtml,
                        .link = spec.link,
                        .createdAt = epoch(),
                        .modifiedAt = epoch()});
}

inline MindMap makeMap(const QString& title, const std::vector<NodeSpec>& nodes,
                       const std::vector<QString>& sheetIds = {QStringLiteral("s1")}) {
    std::vector<Sheet> sheets;
    // The position becomes displayOrder: {"s1", "s2"} gives 0 and 1. An empty list gives a map
    // without sheets.
    for (std::size_t i = 0; i < sheetIds.size(); ++i)
        sheets.emplace_back(Sheet::Fields{.id = sheetIds[i], .mapId = QStringLiteral("m1"),
                                          .title = sheetIds[i], .displayOrder = static_cast<qint64>(i)});
    std::vector<MindMapNode> built;
    // Parents and ids are not checked here, so a test can build cycles, repeated ids and missing
    // parents.
    for (const NodeSpec& spec : nodes)
        built.push_back(makeNode(spec));
    return MindMap({.id = QStringLiteral("m1"),
                    .title = title,
                    .createdAt = epoch(),
                    .modifiedAt = epoch(),
                    .sheets = ModelList<Sheet>(std::move(sheets)),
                    .nodes = ModelList<MindMapNode>(std::move(built))});
}

// The small map of the golden tests: a root with a linked, noted child holding a grandchild,
// a plain second child, and a node on another sheet that must not appear.
inline MindMap summerTrip() {
    return makeMap(QStringLiteral("Summer trip"),
                   {{QStringLiteral("root"), std::nullopt, QStringLiteral("Summer trip")},
                    {QStringLiteral("places"), QStringLiteral("root"), QStringLiteral(" Places "),
                     QStringLiteral("https://example.com/places"),
                     QStringLiteral("<p>Book early</p><p>Bring 2 &lt; 3 bags</p>")},
                    {QStringLiteral("other"), std::nullopt, QStringLiteral("Elsewhere"), std::nullopt, std::nullopt,
                     QStringLiteral("s2")},
                    {QStringLiteral("rome"), QStringLiteral("places"), QStringLiteral("Rome")},
                    {QStringLiteral("budget"), QStringLiteral("root"), QStringLiteral("Budget")}},
                   {QStringLiteral("s1"), QStringLiteral("s2")});
}

}  // namespace idealoom::testing

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the global
// namespace beside QString, not in idealoom::testing.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
