#include "ai/models/map_edit.h"

#include <algorithm>
#include <vector>

#include "ai/models/map_edit_reading.h"
#include "core/util/json_string_scanner.h"

namespace idealoom {

using Json = nlohmann::ordered_json;

namespace {

constexpr MapEditAction kActions[] = {MapEditAction::addChild,     MapEditAction::renameNode,
                                      MapEditAction::deleteNode,   MapEditAction::appendDetail,
                                      MapEditAction::appendNote,   MapEditAction::setLink};

map_edit_internal::EditsLogObserver& observer() {
    // Outside the state scope: it is called from the worker threads that parse replies.
    static map_edit_internal::EditsLogObserver o;
    return o;
}

bool present(const std::optional<QString>& value) { return value && !value->isEmpty(); }

// The value under `key` when it is text, none when missing or null; false when it is something else.
bool textField(const Json& json, const char* key, std::optional<QString>& value, QString& error) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return true;
    if (!found->is_string()) {
        error = QStringLiteral("Map edit \"%1\" must be text, not %2")
                    .arg(QLatin1String(key), QLatin1String(found->type_name()));
        return false;
    }
    value = QString::fromStdString(found->get_ref<const std::string&>());
    return true;
}

std::optional<QString> cleanId(std::optional<QString> id) {
    if (!id)
        return id;
    id->remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    return id->trimmed();
}

std::optional<MapEditList> parseFromFences(const QString& reply) {
    static const QString marker = QStringLiteral("```json");
    static const QString fence = QStringLiteral("```");
    MapEditList edits;
    qsizetype from = 0;
    while (true) {
        const qsizetype open = reply.indexOf(marker, from);
        if (open < 0)
            break;
        const qsizetype bodyStart = open + marker.size();
        const qsizetype close = reply.indexOf(fence, bodyStart);
        if (close < 0)
            break;
        if (auto found = map_edit_internal::tryDecodeEdits(reply.mid(bodyStart, close - bodyStart).trimmed()))
            edits += *found;
        from = close + fence.size();
    }
    if (edits.isEmpty())
        return std::nullopt;
    return edits;
}

// Every "{" of the reply with the "}" that closes it, braces counted without regard to strings
// (none when it never closes); found in one pass, so that a reply that opens many objects and
// closes few costs no more than its length.
struct BraceMatches {
    std::vector<qsizetype> opens;   // ascending
    std::vector<qsizetype> closes;  // of opens[i], or -1

    explicit BraceMatches(const QString& text) {
        std::vector<std::size_t> stack;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('{')) {
                stack.push_back(opens.size());
                opens.push_back(i);
                closes.push_back(-1);
            } else if (c == QLatin1Char('}') && !stack.empty()) {
                closes[stack.back()] = i;
                stack.pop_back();
            }
        }
    }
    // The last "{" at or before `at`, as an index into opens; none when there is none.
    std::optional<std::size_t> lastOpenAtOrBefore(qsizetype at) const {
        const auto after = std::upper_bound(opens.begin(), opens.end(), at);
        if (after == opens.begin())
            return std::nullopt;
        return std::size_t(after - opens.begin() - 1);
    }
};

std::optional<MapEditList> parseBareMapEditsObject(const QString& reply) {
    static const QString key = QStringLiteral("\"mapEdits\"");
    const BraceMatches braces(reply);
    // Candidates nest when a reply repeats itself: the text handed to the decoder is held to a
    // few times the reply's length.
    const qsizetype budget = 4 * reply.size() + 4096;
    qsizetype decoded = 0;
    std::optional<std::size_t> lastTried;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = reply.indexOf(key, from);
        if (at < 0)
            return std::nullopt;
        from = at + 10;
        const std::optional<std::size_t> open = braces.lastOpenAtOrBefore(at);
        if (!open)
            continue;
        // The same opening gives the same candidate, which just gave nothing: only its lines again.
        if (open == lastTried) {
            map_edit_internal::replayLastCandidate();
            continue;
        }
        // Braces are counted without regard to strings: a brace inside a text value defeats this step.
        const qsizetype start = braces.opens[*open];
        const qsizetype close = braces.closes[*open];
        if (close < 0)
            continue;
        const qsizetype length = close - start + 1;
        if (decoded + length > budget) {
            map_edit_internal::editsLog(
                LogLevel::debug, QStringLiteral("[edits] bare-object step stopped after %1 characters of "
                                                "candidates")
                                     .arg(decoded));
            return std::nullopt;
        }
        decoded += length;
        lastTried = open;
        if (auto found = map_edit_internal::tryDecodeEdits(reply.mid(start, length)))
            return found;
    }
}

}  // namespace

QString mapEditActionName(MapEditAction action) {
    switch (action) {
    case MapEditAction::addChild: return QStringLiteral("addChild");
    case MapEditAction::renameNode: return QStringLiteral("renameNode");
    case MapEditAction::deleteNode: return QStringLiteral("deleteNode");
    case MapEditAction::appendDetail: return QStringLiteral("appendDetail");
    case MapEditAction::appendNote: return QStringLiteral("appendNote");
    case MapEditAction::setLink: return QStringLiteral("setLink");
    }
    return {};
}

QString toString(MapEditAction action) { return QStringLiteral("MapEditAction.") + mapEditActionName(action); }

std::optional<MapEditAction> mapEditActionNamed(const QString& name) {
    for (MapEditAction action : kActions) {
        if (mapEditActionName(action) == name)
            return action;
    }
    return std::nullopt;
}

bool MapEdit::isValid() const {
    switch (action) {
    case MapEditAction::addChild: return present(parentId) && present(text);
    case MapEditAction::renameNode:
    case MapEditAction::appendDetail:
    case MapEditAction::appendNote: return present(nodeId) && present(text);
    case MapEditAction::deleteNode: return present(nodeId);
    case MapEditAction::setLink: return present(nodeId) && present(url);
    }
    return false;
}

MapEdit MapEdit::fromJson(const Json& json) {
    QString error;
    bool typeError = false;
    std::optional<MapEdit> edit = map_edit_internal::readMapEdit(json, error, typeError);
    if (edit)
        return *edit;
    if (typeError)
        throw MapEditTypeError(error.toStdString());
    throw MapEditFormatError(error.toStdString());
}

std::optional<MapEditList> MapEdit::parseMapEdits(const QString& reply) {
    if (auto edits = parseFromFences(reply))
        return edits;
    if (auto edits = parseBareMapEditsObject(reply))
        return edits;
    return map_edit_internal::tryDecodeEdits(reply.trimmed());
}

QString toString(const MapEdit& edit) {
    QStringList parts{toString(edit.action)};
    const auto add = [&parts](const char* name, const std::optional<QString>& value) {
        if (value)
            parts << QLatin1String(name) + QStringLiteral(": \"") + *value + QLatin1Char('"');
    };
    add("nodeId", edit.nodeId);
    add("parentId", edit.parentId);
    add("text", edit.text);
    add("url", edit.url);
    add("tempId", edit.tempId);
    return QStringLiteral("MapEdit(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

namespace map_edit_internal {

void editsLog(LogLevel level, const QString& message) {
    if (observer())
        observer()(level, message);
    log(message, level);
}

void setEditsLogObserver(EditsLogObserver o) { observer() = std::move(o); }

namespace {

// Validates without building anything and keeps the parser's message, so that a broken candidate
// costs one pass and no exception.
class ErrorCapture : public nlohmann::json_sax<Json> {
public:
    QString error;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = QString::fromUtf8(e.what());
        return false;
    }
};

}  // namespace

std::optional<Json> decodeUtf8Json(std::string_view utf8, QString& error) {
    // A large candidate is usually a whole reply that breaks near its end: validating it first
    // costs one pass instead of a tree built and thrown away. A small one is built straight away.
    constexpr std::size_t kValidateFirstFrom = 4096;
    ErrorCapture capture;
    if (utf8.size() >= kValidateFirstFrom && !Json::sax_parse(utf8, &capture)) {
        error = capture.error;
        return std::nullopt;
    }
    Json json = Json::parse(utf8, nullptr, false);
    if (!json.is_discarded())
        return json;
    Json::sax_parse(utf8, &capture);
    error = capture.error;
    return std::nullopt;
}

std::optional<Json> decodeJson(const QString& text, QString& error) { return decodeUtf8Json(text.toStdString(), error); }

std::optional<MapEdit> readMapEdit(const Json& json, QString& error, bool& typeError) {
    typeError = true;
    std::optional<QString> actionName;
    if (!textField(json, "action", actionName, error))
        return std::nullopt;
    const std::optional<MapEditAction> action = actionName ? mapEditActionNamed(*actionName) : std::nullopt;
    if (!action) {
        typeError = false;
        error = QStringLiteral("Unknown map edit action: ") + actionName.value_or(QStringLiteral("null"));
        return std::nullopt;
    }
    MapEdit edit{.action = *action};
    if (!textField(json, "nodeId", edit.nodeId, error) || !textField(json, "parentId", edit.parentId, error) ||
        !textField(json, "text", edit.text, error) || !textField(json, "url", edit.url, error) ||
        !textField(json, "tempId", edit.tempId, error))
        return std::nullopt;
    edit.nodeId = cleanId(edit.nodeId);
    edit.parentId = cleanId(edit.parentId);
    edit.tempId = cleanId(edit.tempId);
    return edit;
}


namespace {

struct CandidateOutcome {
    std::optional<MapEditList> edits;
    std::vector<std::pair<LogLevel, QString>> log;
};

// Per thread: replies are read on worker threads.
struct LastCandidate {
    QString text;
    CandidateOutcome outcome;
    bool remembered = false;
};

LastCandidate& lastCandidate() {
    thread_local LastCandidate last;
    return last;
}

CandidateOutcome decodeCandidate(const QString& text) {
    CandidateOutcome outcome;
    const auto failed = [&](const QString& error) {
        outcome.log.emplace_back(LogLevel::debug,
                                 QStringLiteral("[edits] block did not decode (%1B): ").arg(text.size()) + error);
        return outcome;
    };
    QString error;
    const std::optional<Json> json = decodeJson(text, error);
    if (!json)
        return failed(error);
    if (!json->is_object())
        return failed(QStringLiteral("the candidate is not a JSON object"));
    const auto list = json->find("mapEdits");
    if (list == json->end() || list->is_null()) {
        outcome.log.emplace_back(LogLevel::debug, QStringLiteral("[edits] block has no mapEdits key"));
        return outcome;
    }
    if (!list->is_array())
        return failed(QStringLiteral("\"mapEdits\" is not a JSON array"));
    MapEditList edits;
    for (const Json& element : *list) {
        if (!element.is_object())
            continue;
        bool typeError = false;
        const std::optional<MapEdit> edit = readMapEdit(element, error, typeError);
        if (!edit)
            return failed(error);
        if (edit->isValid())
            edits << *edit;
    }
    const qsizetype total = qsizetype(list->size());
    if (edits.size() < total)
        outcome.log.emplace_back(
            LogLevel::warn,
            QStringLiteral("[edits] %1 of %2 proposed edits were not valid").arg(total - edits.size()).arg(total));
    if (!edits.isEmpty())
        outcome.edits = edits;
    return outcome;
}

}  // namespace

std::optional<MapEditList> tryDecodeEdits(const QString& candidate) {
    QString text = candidate.trimmed();
    // Whatever follows the candidate's last closing brace or bracket (a sentence inside the fence,
    // say) is not part of it.
    qsizetype last = text.size() - 1;
    while (last >= 0 && text.at(last) != QLatin1Char('}') && text.at(last) != QLatin1Char(']'))
        --last;
    if (last >= 0)
        text.truncate(last + 1);
    // The bare-object step often tries the very text that the fence step just tried: decode it
    // once, log it each time.
    LastCandidate& cache = lastCandidate();
    if (!cache.remembered || cache.text != text) {
        cache.outcome = decodeCandidate(text);
        cache.text = text;
        cache.remembered = true;
    }
    return replayLastCandidate();
}

std::optional<MapEditList> replayLastCandidate() {
    const LastCandidate& last = lastCandidate();
    for (const auto& [level, message] : last.outcome.log) editsLog(level, message);
    return last.outcome.edits;
}

std::optional<qsizetype> closingOutsideStrings(const QString& text, qsizetype start, QChar open, QChar close) {
    int depth = 0;
    JsonStringScanner strings;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (strings.quoted(c))
            continue;
        if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace map_edit_internal

}  // namespace idealoom
