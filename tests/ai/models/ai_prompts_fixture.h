/*
 * Builds small mind maps in memory for tests, records the log lines written while map edits are
 * read, and turns edits into text that a failing test can show. The map helpers stack: nodeFields
 * fills the common fields, node and mapOf wrap them into finished values, and solarSystem puts the
 * whole example together. They share the map id "m1" and one fixed time, so two maps built alike
 * do not differ by the clock.
 */
#pragma once

#include <QString>
#include <ostream>
#include <utility>
#include <vector>

#include "ai/models/map_edit.h"
#include "ai/models/map_edit_reading.h"
#include "core/models/mind_map.h"

namespace idealoom {

// GoogleTest finds PrintTo through the namespace of its argument, so this one stands outside
// prompts_fixture.
inline void PrintTo(const MapEdit& edit, std::ostream* os) { *os << toString(edit).toStdString(); }

namespace prompts_fixture {

// The instant is 14:00 UTC on 1 May 2024.
inline LocalDateTime fixedTime() { return LocalDateTime::fromSecsSinceEpoch(1714572000); }

// A node of sheet "s1" of map "m1"; everything else is filled in by the caller.
inline MindMapNode::Fields nodeFields(const QString& id, std::optional<QString> parentId, const QString& text) {
    // Handing back the fields rather than a node lets a caller set a note, tags or attributes
    // before MindMapNode is constructed. A parentId of std::nullopt makes a root.
    return MindMapNode::Fields{
        .id = id,
        .mapId = "m1",
        .sheetId = "s1",
        .parentId = std::move(parentId),
        .text = text,
        .createdAt = fixedTime(),
        .modifiedAt = fixedTime(),
    };
}

inline MindMapNode node(const QString& id, std::optional<QString> parentId, const QString& text) {
    return MindMapNode(nodeFields(id, std::move(parentId), text));
}

inline MindMap mapOf(const QString& title, std::vector<Sheet> sheets, std::vector<MindMapNode> nodes) {
    // Nothing here checks that sheets and nodes agree: nodes from nodeFields belong to "s1", so
    // the list needs a sheet with that id.
    return MindMap({
        .id = "m1",
        .title = title,
        .createdAt = fixedTime(),
        .modifiedAt = fixedTime(),
        .sheets = ModelList<Sheet>(std::move(sheets)),
        .nodes = ModelList<MindMapNode>(std::move(nodes)),
    });
}

inline Sheet sheet(const QString& id, const QString& title, const QString& rootId) {
    return Sheet({.id = id, .mapId = "m1", .title = title, .rootNodeId = rootId});
}

// The five ids already differ in their first eight characters, so a shortened id still points to
// one node.
inline const QString sunId = QStringLiteral("a1b2c3d4-1111-4111-8111-111111111111");
inline const QString planetsId = QStringLiteral("b7e41f02-2222-4222-8222-222222222222");
inline const QString earthId = QStringLiteral("c93d5a60-3333-4333-8333-333333333333");
inline const QString cometsId = QStringLiteral("d20f8c11-4444-4444-8444-444444444444");
inline const QString halleyId = QStringLiteral("e5aa0b73-5555-4555-8555-555555555555");

// The worked example: Sun with Planets (a note and a tag; Earth below it, with an attribute) and
// the collapsed Comets (Halley below it).
inline std::vector<MindMapNode> solarSystemNodes() {
    auto planets = nodeFields(planetsId, sunId, "Planets");
    // The note is HTML, so its ampersand is escaped; as plain text it reads "Eight & counting".
    planets.noteHtml = "<p>Eight &amp; counting</p>";
    planets.tags = {"astronomy"};
    auto earth = nodeFields(earthId, planetsId, "Earth");
    earth.attributes = {NodeAttribute("moons", "1")};
    auto comets = nodeFields(cometsId, sunId, "Comets");
    comets.collapsed = true;
    // Each parent comes before its children.
    return {node(sunId, std::nullopt, "Sun"), MindMapNode(planets), MindMapNode(earth), MindMapNode(comets),
            node(halleyId, cometsId, "Halley")};
}

inline MindMap solarSystem() {
    return mapOf("Solar system", {sheet("s1", "Sheet 1", sunId)}, solarSystemNodes());
}

// The result is a reference, so keep the map in a variable for as long as the node is used.
inline const MindMapNode& nodeWithId(const MindMap& map, const QString& id) {
    for (const MindMapNode& n : map.nodes()) {
        if (n.id() == id)
            return n;
    }
    // Throwing makes a mistyped id stop the test at the lookup.
    throw std::out_of_range("no such node");
}

// Every "[edits]" line while it lives, debug lines included, as "D …", "W …".
class EditsLogCapture {
public:
    EditsLogCapture() {
        // The observer holds this object's address, which is why copying is deleted.
        map_edit_internal::setEditsLogObserver([this](LogLevel level, const QString& message) {
            lines_.push_back(logLevelTag(level) + QLatin1Char(' ') + message);
        });
    }
    // Use one capture at a time: this installs an empty observer, not whichever was set before.
    ~EditsLogCapture() { map_edit_internal::setEditsLogObserver({}); }
    EditsLogCapture(const EditsLogCapture&) = delete;
    EditsLogCapture& operator=(const EditsLogCapture&) = delete;

    const std::vector<QString>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

private:
    std::vector<QString> lines_;
};

}  // namespace prompts_fixture
}  // namespace idealoom

namespace idealoom::prompts_fixture {

// Edits as readable lines, so that a failing table row shows what was read; "none" for none.
inline std::vector<std::string> describe(const std::optional<MapEditList>& edits) {
    // No list gives "none" while an empty list gives no lines, so a comparison can still tell them
    // apart.
    if (!edits)
        return {"none"};
    std::vector<std::string> lines;
    for (const MapEdit& edit : *edits)
        lines.push_back(toString(edit).toStdString());
    return lines;
}

inline std::vector<std::string> describe(const std::vector<QString>& texts) {
    std::vector<std::string> lines;
    for (const QString& text : texts)
        lines.push_back(text.toStdString());
    return lines;
}

}  // namespace idealoom::prompts_fixture
