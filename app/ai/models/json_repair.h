#pragma once

#include <QString>
#include <optional>

#include "ai/models/map_edit.h"

namespace idealoom {

// What the family strategies do to loosely written replies before, or instead of, the baseline
// parse. Each repair is a plain substitution over the whole text.
class MapEditJson {
public:
    // Keeps the good elements of an edit list whose other elements or surroundings are broken.
    static std::optional<MapEditList> tolerantParse(const QString& text);

    // "MapEdits", "MAPEDITS" and the like become "mapEdits".
    static QString canonicaliseKey(const QString& text);
    // "parentId": a1b2c3d4 gets its quotes.
    static QString quoteBareIds(const QString& text);
    // {action: "addChild"} and {action": "addChild"} get both quotes on the key.
    static QString quoteBareKeys(const QString& text);
    // A double quote standing between two objects of the list goes.
    static QString dropStrayQuotes(const QString& text);
    // A string ending a line before a line that starts with a string gets a comma.
    static QString fixMissingCommas(const QString& text);
    // Line and block comments outside strings go; "//" inside a URL stays.
    static QString stripComments(const QString& text);
    // Bullets, numbers and dashes in front of an action name go.
    static QString normalizeActionNames(const QString& text);
    // {"action":…}, {"nodeId":"…"} becomes one edit object.
    static QString mergeDetachedIds(const QString& text);
};

}  // namespace idealoom
