/*
 * Holds the checks and error reports behind the model's JSON conversion. Incoming text is parsed
 * without exceptions from the library, tested for its outer kind and handed to a Reader, whose
 * methods fetch a key through find() and then check its kind. A Writer gathers keys into one
 * object and refuses values that could not be read back. Failures detected by these checks become
 * a ModelJsonError with the type name and, where one is known, the path of the key.
 */
#include "core/models/json_fields.h"

#include <cmath>

namespace idealoom::json_fields {

namespace {

// Wording for error messages only. Signed and unsigned integers share one text, since the
// library's split between them means nothing to a reader of the message.
const char* kindOf(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "a JSON object";
    case Json::value_t::array:
        return "a JSON array";
    case Json::value_t::string:
        return "a JSON string";
    case Json::value_t::boolean:
        return "a JSON boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "a JSON integer";
    case Json::value_t::number_float:
        return "a JSON number with a fraction";
    default:
        return "a JSON value of another kind";
    }
}

// True for signed and unsigned storage alike, but not for 3.0, which the parser stores as a float.
bool isInteger(const Json& value) {
    return value.is_number_integer();
}

}  // namespace

// For example, ("nodeIds", 2) gives "nodeIds[2]", while an index of -1 marks a value that is not
// in a list and gives the bare key.
QString itemPath(const char* key, qsizetype index) {
    if (index < 0)
        return QString::fromLatin1(key);
    return QStringLiteral("%1[%2]").arg(QLatin1String(key)).arg(index);
}

// An indent of -1 puts everything on one line, and non-ASCII characters stay as they are. The
// replace handler puts U+FFFD in place of invalid UTF-8, where the library's default would throw.
QString dumpCompact(const Json& json) {
    return fromUtf8(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace {

Json parseText(const QString& text, const char* typeName, Json::value_t expected) {
    // With exceptions turned off, bad syntax comes back as a discarded value, which must be tested
    // before the type is compared.
    Json json = Json::parse(utf8(text), nullptr, false);
    if (json.is_discarded())
        throw ModelJsonError(ModelJsonError::Kind::malformedText, QString::fromLatin1(typeName), {},
                             QStringLiteral("the text is not valid JSON"));
    // Json(expected) makes an empty value of the wanted type just so that kindOf can name it.
    if (json.type() != expected)
        throw ModelJsonError(ModelJsonError::Kind::malformedText, QString::fromLatin1(typeName), {},
                             QStringLiteral("expected %1, found %2")
                                 .arg(QLatin1String(kindOf(Json(expected))), QLatin1String(kindOf(json))));
    return json;
}

}  // namespace

Json parseObjectText(const QString& text, const char* typeName) {
    return parseText(text, typeName, Json::value_t::object);
}

Json parseArrayText(const QString& text, const char* typeName) {
    return parseText(text, typeName, Json::value_t::array);
}

// Keeps a reference to the JSON and the bare name pointer, so both must outlive the reader.
Reader::Reader(const Json& json, const char* typeName) : json_(json), typeName_(typeName) {
    if (!json.is_object())
        throw ModelJsonError(ModelJsonError::Kind::wrongKind, QString::fromLatin1(typeName), {},
                             QStringLiteral("expected a JSON object, found %1").arg(QLatin1String(kindOf(json))));
}

// The one place where null counts as missing: {"width": null} and {} both give nullptr. The
// pointer leads into the caller's JSON and holds only while that is unchanged.
const Json* Reader::find(const char* key) const {
    const auto it = json_.find(key);
    if (it == json_.end() || it->is_null())
        return nullptr;
    return &*it;
}

void Reader::wrongKind(const QString& path, const char* expected, const Json& found) const {
    throw ModelJsonError(ModelJsonError::Kind::wrongKind, QString::fromLatin1(typeName_), path,
                         QStringLiteral("expected %1, found %2").arg(QLatin1String(expected), QLatin1String(kindOf(found))));
}

void Reader::wrongKind(const char* key, const char* expected, const Json& found) const {
    wrongKind(QString::fromLatin1(key), expected, found);
}

void Reader::missing(const char* key) const {
    throw ModelJsonError(ModelJsonError::Kind::missingKey, QString::fromLatin1(typeName_), QString::fromLatin1(key),
                         QStringLiteral("the key is required"));
}

std::optional<QString> Reader::optionalText(const char* key) const {
    const Json* value = find(key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongKind(key, "a JSON string", *value);
    return fromUtf8(value->get_ref<const std::string&>());
}

// Text of the wrong kind has already thrown inside optionalText, so missing() is reached only for
// an absent key or null. An empty text is accepted.
QString Reader::requiredText(const char* key) const {
    std::optional<QString> value = optionalText(key);
    if (!value)
        missing(key);
    return *value;
}

// Integers are accepted too, so 2 reads as 2.0.
std::optional<double> Reader::optionalReal(const char* key) const {
    const Json* value = find(key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        wrongKind(key, "a JSON number", *value);
    return value->get<double>();
}

bool Reader::flag(const char* key, bool fallback) const {
    const Json* value = find(key);
    if (!value)
        return fallback;
    if (!value->is_boolean())
        wrongKind(key, "a JSON boolean", *value);
    return value->get<bool>();
}

qint64 Reader::integer(const char* key, qint64 fallback) const {
    const Json* value = find(key);
    if (!value)
        return fallback;
    if (!isInteger(*value))
        wrongKind(key, "a JSON integer", *value);
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 arrives here
    // intact; the signed read below would turn it negative.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        throw ModelJsonError(ModelJsonError::Kind::badValue, QString::fromLatin1(typeName_), QString::fromLatin1(key),
                             QStringLiteral("the integer is too large"));
    return value->get<std::int64_t>();
}

// Presence is checked first, so the 0 passed on is never returned as a fallback.
qint64 Reader::requiredInteger(const char* key) const {
    if (!find(key))
        missing(key);
    return integer(key, 0);
}

std::optional<LocalDateTime> Reader::optionalDateTime(const char* key) const {
    const std::optional<QString> text = optionalText(key);
    if (!text)
        return std::nullopt;
    std::optional<LocalDateTime> value = LocalDateTime::fromIsoText(*text);
    // The quoted text is cut to 40 characters to keep the message short.
    if (!value)
        throw ModelJsonError(ModelJsonError::Kind::badValue, QString::fromLatin1(typeName_), QString::fromLatin1(key),
                             QStringLiteral("\"%1\" is not an ISO-8601 date-time").arg(text->left(40)));
    return value;
}

// A malformed date throws badValue in the call below, which keeps it apart from a key that is
// missing.
LocalDateTime Reader::requiredDateTime(const char* key) const {
    std::optional<LocalDateTime> value = optionalDateTime(key);
    if (!value)
        missing(key);
    return *value;
}

ModelList<QString> Reader::textList(const char* key) const {
    const Json* value = find(key);
    if (!value)
        return {};
    if (!value->is_array())
        wrongKind(key, "a JSON array", *value);
    std::vector<QString> items;
    items.reserve(value->size());
    // Null gets no special treatment inside a list: ["a", null] fails at index 1 with the path
    // "key[1]", whereas null for the whole list gives an empty one.
    for (std::size_t i = 0; i < value->size(); ++i) {
        const Json& item = (*value)[i];
        if (!item.is_string())
            wrongKind(itemPath(key, static_cast<qsizetype>(i)), "a JSON string", item);
        items.push_back(fromUtf8(item.get_ref<const std::string&>()));
    }
    return ModelList<QString>(std::move(items));
}

// Checked before the key is set, so a refused value leaves the object unchanged.
void Writer::real(const char* key, double value) {
    if (!std::isfinite(value))
        throw ModelJsonError(ModelJsonError::Kind::unwritable, QString::fromLatin1(typeName_), QString::fromLatin1(key),
                             QStringLiteral("%1 is not a finite number").arg(value));
    json_[key] = value;
}

void Writer::dateTime(const char* key, const LocalDateTime& value) {
    // 1001-01-02 and 9998-12-30 in UTC, a day inside the four-digit years in every time zone.
    constexpr qint64 earliest = -30578601600LL * 1000000;
    // Both limits are seconds scaled to microseconds, the unit compared below, and both are
    // themselves allowed.
    constexpr qint64 latest = 253370592000LL * 1000000;
    const qint64 micros = value.toMicrosecondsSinceEpoch();
    if (micros < earliest || micros > latest)
        throw ModelJsonError(ModelJsonError::Kind::unwritable, QString::fromLatin1(typeName_), QString::fromLatin1(key),
                             QStringLiteral("the date-time is outside the years 1001 to 9998"));
    text(key, value.toIsoText());
}

// An empty list is still written, as [], unlike an absent optional, whose key is left out.
void Writer::textList(const char* key, const ModelList<QString>& values) {
    Json array = Json::array();
    for (const QString& value : values)
        array.push_back(utf8(value));
    json_[key] = std::move(array);
}

}  // namespace idealoom::json_fields
