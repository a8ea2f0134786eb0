/*
 * Writes a list of texts as a bare JSON array and reads it back. The Reader and Writer work by
 * key, so both ways wrap the array under a passing "texts" key.
 */
#include "core/models/text_list_json.h"

#include "core/models/json_fields.h"

namespace idealoom {

using namespace json_fields;

namespace {

constexpr const char* textListJsonTypeName = "text list";

}  // namespace

QString textListToJsonText(const ModelList<QString>& texts) {
    Writer w(textListJsonTypeName);
    w.textList("texts", texts);
    return dumpCompact(w.take()["texts"]);
}

ModelList<QString> textListFromJsonText(const QString& text) {
    Json holder = Json::object();
    holder["texts"] = parseArrayText(text, textListJsonTypeName);
    return Reader(holder, textListJsonTypeName).textList("texts");
}

}  // namespace idealoom
