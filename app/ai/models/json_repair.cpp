/*
 * Rescues edit lists from replies that are not quite JSON. One path walks the list and decodes
 * each outermost object on its own, so a broken neighbour costs only itself; the other methods
 * each take a text and return a mended copy for a later parse. Only the list walk and the comment
 * removal track strings; the pattern substitutions can also match inside a text value. No results
 * are kept between calls.
 */
#include "ai/models/json_repair.h"

#include <QRegularExpression>
#include <QStringList>

#include "ai/models/map_edit_reading.h"
#include "core/util/json_string_scanner.h"

namespace idealoom {

using map_edit_internal::editsLog;
using Json = nlohmann::ordered_json;

namespace {

// Reads one element of the list; a bad one is logged and skipped.
void tryAdd(std::string_view element, MapEditList& edits) {
    QString error;
    const std::optional<Json> json = map_edit_internal::decodeUtf8Json(element, error);
    bool typeError = false;
    // The decoder and the reader share one error text, so the log line below gives the reason of
    // whichever failed.
    const std::optional<MapEdit> edit = json ? map_edit_internal::readMapEdit(*json, error, typeError) : std::nullopt;
    if (!edit) {
        editsLog(LogLevel::debug, QStringLiteral("[edits] dropped an unrepairable element: ") + error);
        return;
    }
    if (edit->isValid()) {
        edits << *edit;
        return;
    }
    // Only the key names are listed: an addChild without its parentId logs "(action, text)".
    QStringList keys;
    for (const auto& item : json->items())
        keys << QString::fromStdString(item.key());
    editsLog(LogLevel::warn,
             QStringLiteral("[edits] repaired element was still invalid: (") + keys.join(QStringLiteral(", ")) + QLatin1Char(')'));
}

QString replaced(const QString& text, const QRegularExpression& pattern, const QString& after) {
    QString result = text;
    return result.replace(pattern, after);
}

}  // namespace

std::optional<MapEditList> MapEditJson::tolerantParse(const QString& text) {
    // Quotes, backslashes, braces and brackets are single bytes in UTF-8, so the scan runs on the
    // encoded text and each element goes to the decoder without a conversion of its own.
    const std::string utf8 = text.toStdString();
    const std::size_t key = utf8.find("\"mapEdits\"");
    // Without the key, the first "[" of the whole text is taken as the start of the list.
    const std::size_t open = utf8.find('[', key == std::string::npos ? 0 : key);
    if (open == std::string::npos)
        return std::nullopt;
    const std::string_view view(utf8);
    MapEditList edits;
    int depth = 0;
    JsonStringScanner strings;
    std::size_t elementStart = 0;
    for (std::size_t i = open + 1; i < view.size(); ++i) {
        const char c = view[i];
        if (strings.quoted(c))
            continue;
        if (c == '{') {
            if (depth == 0)
                elementStart = i;
            ++depth;
        } else if (c == '}') {
            // A stray "}" between elements is ignored, which keeps the depth from going negative.
            if (depth == 0)
                continue;
            // An element is read only once its own brace closes, so a reply cut off midway keeps
            // the elements completed before the cut.
            if (depth == 1)
                tryAdd(view.substr(elementStart, i - elementStart + 1), edits);
            --depth;
        } else if (c == ']' && depth == 0) {
            break;
        }
    }
    if (edits.isEmpty())
        return std::nullopt;
    return edits;
}

// The later lookups of "mapEdits" are case-sensitive, so another spelling would hide the key from
// them.
QString MapEditJson::canonicaliseKey(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(R"re("mapedits")re"), QRegularExpression::CaseInsensitiveOption);
    return replaced(text, pattern, QStringLiteral(R"re("mapEdits")re"));
}

// Numbers gain quotes too, because the edit reader accepts ids only as text: "nodeId": 42} becomes
// "nodeId": "42"}. The token must run up to a comma or closing bracket, so 1.5 is left alone.
QString MapEditJson::quoteBareIds(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"re(("(?:parentId|nodeId|tempId)"\s*:\s*)([0-9A-Za-z][0-9A-Za-z_-]*)(\s*[,}\]]))re"));
    return replaced(text, pattern, QStringLiteral(R"re(\1"\2"\3)re"));
}

QString MapEditJson::quoteBareKeys(const QString& text) {
    static const QRegularExpression halfQuotedKey(QStringLiteral(R"re(([{,]\s*)(action|nodeId|parentId|tempId|text|url)"(\s*:))re"));
    // The value's opening quote is part of the match, so prose such as ", text: more" is not taken
    // for a key.
    static const QRegularExpression bareKey(QStringLiteral(R"re(([{,]\s*)(action|nodeId|parentId|tempId|text|url)(\s*:\s*"))re"));
    const QString after = QStringLiteral(R"re(\1"\2"\3)re");
    return replaced(replaced(text, halfQuotedKey, after), bareKey, after);
}

QString MapEditJson::dropStrayQuotes(const QString& text) {
    // The lookahead leaves the brace in place: }, "{ becomes },{ and blanks after the quote are
    // kept.
    static const QRegularExpression strayQuotePattern(QStringLiteral(R"re(\},\s*"(\s*)(?=\{))re"));
    return replaced(text, strayQuotePattern, QStringLiteral(R"re(},\1)re"));
}

QString MapEditJson::fixMissingCommas(const QString& text) {
    // Only blanks may stand between the closing quote and the line feed, so a line that already
    // ends in a comma does not match.
    static const QRegularExpression pattern(QStringLiteral(R"re(("(?:[^"\\]|\\.)*")([ \t]*)\n([ \t]*"))re"));
    return replaced(text, pattern, QStringLiteral("\\1,\\2\n\\3"));
}

QString MapEditJson::stripComments(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype kept = 0;  // start of the run not yet copied
    JsonStringScanner strings;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (strings.quoted(c))
            continue;
        if (c != QLatin1Char('/') || i + 1 >= text.size())
            continue;
        const QChar next = text.at(i + 1);
        qsizetype resume = -1;
        if (next == QLatin1Char('/')) {
            // The line feed itself stays.
            const qsizetype end = text.indexOf(QLatin1Char('\n'), i + 2);
            resume = end < 0 ? text.size() : end;
        } else if (next == QLatin1Char('*')) {
            const qsizetype end = text.indexOf(QStringLiteral("*/"), i + 2);
            // An unclosed block comment runs to the end of the text.
            resume = end < 0 ? text.size() : end + 2;
        } else {
            continue;
        }
        out += QStringView(text).mid(kept, i - kept);
        kept = resume;
        // The loop's increment lands on resume. The comment's body never reaches the string
        // scanner, so a quote inside it cannot open a string.
        i = resume - 1;
    }
    out += QStringView(text).mid(kept);
    return out;
}

QString MapEditJson::normalizeActionNames(const QString& text) {
    // Action names are matched exactly later on, so "1. addChild" must become "addChild". A value
    // without letters stays as it is.
    static const QRegularExpression pattern(QStringLiteral(R"re(("action"\s*:\s*")[^a-zA-Z"]*([a-zA-Z][^"]*"))re"));
    return replaced(text, pattern, QStringLiteral(R"re(\1\2)re"));
}

// Joins an edit with the lone id object after it: {"action":"deleteNode"},{"nodeId":"a1"} becomes
// {"action":"deleteNode","nodeId":"a1"}. Matches do not overlap, so an edit takes in at most one
// such object per call.
QString MapEditJson::mergeDetachedIds(const QString& text) {
    static const QRegularExpression detachedIdPattern(
        QStringLiteral(R"re((\{[^{}]*\})\s*,\s*\{\s*("(nodeId|tempId)"\s*:\s*"[^"]*")\s*\})re"));
    QString out;
    qsizetype copied = 0;
    auto matches = detachedIdPattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString edit = match.captured(1);
        const QString key = QLatin1Char('"') + match.captured(3) + QLatin1Char('"');
        // Skipped pairs leave copied where it is, so their text goes out unchanged with the next
        // run. An edit that already has the key keeps its own id.
        if (!edit.contains(QStringLiteral("\"action\"")) || edit.contains(key))
            continue;
        out += QStringView(text).mid(copied, match.capturedStart() - copied);
        out += QStringView(edit).chopped(1);
        out += QLatin1Char(',') + match.captured(2) + QLatin1Char('}');
        copied = match.capturedEnd();
    }
    // A merge always ends past position 0, so 0 means that nothing was merged.
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

}  // namespace idealoom
