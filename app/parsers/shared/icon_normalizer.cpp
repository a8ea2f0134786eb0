/*
 * Translates icon names through two fixed tables, one for each file format, that are built on
 * first use and only read afterwards. Lookup lower-cases the name, so the tables' keys must be in
 * lower case, and a name without an entry gives none instead of a substitute. Several names share
 * one icon, so the imported name cannot be recovered from the result.
 */
#include "parsers/shared/icon_normalizer.h"

#include <QHash>

namespace idealoom {

namespace {

using IconTable = QHash<QString, QString>;

IconTable freeplaneTable() {
    IconTable table{
        {"yes", "checkmark"},
        {"button_ok", "checkmark"},
        {"messagebox_warning", "warning"},
        {"dialog-warning", "warning"},
        {"help", "help"},
        {"idea", "idea"},
        {"flag", "flag"},
        {"forward", "link"},
        {"back", "link"},
        {"negative", "stop"},
        {"button_cancel", "stop"},
        {"clanbomber", "stop"},
        {"password", "bookmark"},
        {"very_positive", "thumbs_up"},
        {"positive", "thumbs_up"},
        {"neutral", "thumbs_down"},
        {"very_negative", "thumbs_down"},
        {"broken-line", "thumbs_down"},
        {"star", "star"},
        {"important", "important"},
        {"kaddressbook", "bookmark"},
        {"bookmark", "bookmark"},
        {"coffee", "coffee"},
    };
    // Adds "full-1" to "full-9" as "priority_1" to "priority_9"; "full-0" has no entry and gives
    // none.
    for (int digit = 1; digit <= 9; ++digit)
        table.insert(QStringLiteral("full-%1").arg(digit), QStringLiteral("priority_%1").arg(digit));
    return table;
}

// "flag-green" becomes a checkmark while the other flag colours stay flags. "task-quarter",
// "task-half" and "task-3quar" borrow priority icons, so "task-half" and "priority-5" look the
// same after an import.
IconTable xmindTable() {
    IconTable table{
        {"flag-green", "checkmark"},
        {"flag-red", "flag"},
        {"flag-orange", "flag"},
        {"flag-yellow", "flag"},
        {"flag-blue", "flag"},
        {"flag-purple", "flag"},
        {"star-green", "star"},
        {"star-red", "star"},
        {"star-orange", "star"},
        {"star-yellow", "star"},
        {"star-blue", "star"},
        {"star-purple", "star"},
        {"other-lightbulb", "idea"},
        {"other-exclam", "important"},
        {"other-coffee-cup", "coffee"},
        {"other-smiley", "thumbs_up"},
        {"other-sad", "thumbs_down"},
        {"other-stop", "stop"},
        {"other-bomb", "stop"},
        {"task-start", "checkmark"},
        {"task-done", "checkmark"},
        {"task-todo", "checkmark"},
        {"task-inf", "checkmark"},
        {"task-quarter", "priority_4"},
        {"task-half", "priority_5"},
        {"task-3quar", "priority_7"},
    };
    for (int digit = 1; digit <= 9; ++digit)
        table.insert(QStringLiteral("priority-%1").arg(digit), QStringLiteral("priority_%1").arg(digit));
    return table;
}

std::optional<QString> lookUp(const IconTable& table, const QString& name) {
    auto found = table.constFind(name.toLower());
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}

}  // namespace

std::optional<QString> IconNormalizer::fromFreeplane(const QString& name) {
    // C++ initialises a local static once even when threads race for it, and later calls only
    // read, so parses on different threads can share the table.
    static const IconTable table = freeplaneTable();
    return lookUp(table, name);
}

std::optional<QString> IconNormalizer::fromXmind(const QString& markerId) {
    static const IconTable table = xmindTable();
    return lookUp(table, markerId);
}

}  // namespace idealoom
