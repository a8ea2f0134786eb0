#pragma once

// Private to the model: the shared reading and writing rules of the JSON forms. Included only by
// the model's .cpp files, so nlohmann stays out of the model's public headers.

#include <nlohmann/json.hpp>

#include <QString>
#include <optional>

#include "core/models/local_date_time.h"
#include "core/models/model_enums.h"
#include "core/models/model_json_error.h"
#include "core/models/model_list.h"

namespace idealoom::json_fields {

using Json = nlohmann::ordered_json;

inline std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "key", or "key[index]" for an index of 0 or more.
QString itemPath(const char* key, qsizetype index);

// Compact text, as the database columns hold it.
QString dumpCompact(const Json& json);
// The object, or array, in `text`; anything else is a malformedText error for `typeName`.
Json parseObjectText(const QString& text, const char* typeName);
Json parseArrayText(const QString& text, const char* typeName);

// Reads the keys of one JSON object by the model's rules: a missing key or null gives the
// default, a value of another JSON kind is a wrongKind error, unknown keys are ignored.
class Reader {
public:
    Reader(const Json& json, const char* typeName);

    std::optional<QString> optionalText(const char* key) const;
    QString requiredText(const char* key) const;
    std::optional<double> optionalReal(const char* key) const;
    bool flag(const char* key, bool fallback) const;
    qint64 integer(const char* key, qint64 fallback) const;
    qint64 requiredInteger(const char* key) const;
    LocalDateTime requiredDateTime(const char* key) const;
    std::optional<LocalDateTime> optionalDateTime(const char* key) const;
    ModelList<QString> textList(const char* key) const;

    // Missing, null, not text or an unknown name: the fallback.
    template <typename E>
    E enumValue(const char* key, E fallback) const {
        const Json* value = find(key);
        if (!value || !value->is_string())
            return fallback;
        const auto& names = EnumNames<E>::names;
        const std::string& text = value->get_ref<const std::string&>();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (text == names[i])
                return static_cast<E>(i);
        }
        return fallback;
    }

    template <typename T, typename Read>
    std::optional<T> optionalObject(const char* key, Read read) const {
        const Json* value = find(key);
        if (!value)
            return std::nullopt;
        return nested<T>(*value, key, -1, read);
    }

    template <typename T, typename Read>
    T object(const char* key, Read read, T fallback) const {
        std::optional<T> value = optionalObject<T>(key, read);
        return value ? std::move(*value) : std::move(fallback);
    }

    template <typename T, typename Read>
    ModelList<T> objectList(const char* key, Read read) const {
        const Json* value = find(key);
        if (!value)
            return {};
        if (!value->is_array())
            wrongKind(key, "a JSON array", *value);
        std::vector<T> items;
        items.reserve(value->size());
        for (std::size_t i = 0; i < value->size(); ++i)
            items.push_back(nested<T>((*value)[i], key, static_cast<qsizetype>(i), read));
        return ModelList<T>(std::move(items));
    }

private:
    const Json* find(const char* key) const;
    [[noreturn]] void wrongKind(const QString& path, const char* expected, const Json& found) const;
    [[noreturn]] void wrongKind(const char* key, const char* expected, const Json& found) const;
    [[noreturn]] void missing(const char* key) const;

    // The path is only built on failure: reading must not pay for it per item.
    template <typename T, typename Read>
    T nested(const Json& value, const char* key, qsizetype index, Read read) const {
        if (!value.is_object())
            wrongKind(itemPath(key, index), "a JSON object", value);
        try {
            return read(value);
        } catch (const ModelJsonError& error) {
            throw error.within(QString::fromLatin1(typeName_), itemPath(key, index));
        }
    }

    const Json& json_;
    const char* typeName_;
};

// Writes the keys of one JSON object in the order of the calls.
class Writer {
public:
    explicit Writer(const char* typeName) : typeName_(typeName), json_(Json::object()) {}

    void text(const char* key, const QString& value) { json_[key] = utf8(value); }
    void optionalText(const char* key, const std::optional<QString>& value) {
        if (value)
            text(key, *value);
    }
    void flag(const char* key, bool value) { json_[key] = value; }
    void integer(const char* key, qint64 value) { json_[key] = static_cast<std::int64_t>(value); }
    // Non-finite reals have no JSON form; written as null they would be read back as absent.
    void real(const char* key, double value);
    void optionalReal(const char* key, const std::optional<double>& value) {
        if (value)
            real(key, *value);
    }
    // Only four-digit years have a text that reads back.
    void dateTime(const char* key, const LocalDateTime& value);
    void optionalDateTime(const char* key, const std::optional<LocalDateTime>& value) {
        if (value)
            dateTime(key, *value);
    }
    template <typename E>
    void enumValue(const char* key, E value) {
        json_[key] = std::string(EnumNames<E>::names.at(static_cast<std::size_t>(value)));
    }
    void textList(const char* key, const ModelList<QString>& values);
    template <typename T>
    void object(const char* key, const T& value) {
        json_[key] = nested(key, -1, value);
    }
    template <typename T>
    void optionalObject(const char* key, const std::optional<T>& value) {
        if (value)
            object(key, *value);
    }
    template <typename T>
    void list(const char* key, const ModelList<T>& values) {
        Json array = Json::array();
        for (std::size_t i = 0; i < values.size(); ++i)
            array.push_back(nested(key, static_cast<qsizetype>(i), values[i]));
        json_[key] = std::move(array);
    }

    Json take() { return std::move(json_); }

private:
    template <typename T>
    Json nested(const char* key, qsizetype index, const T& value) const {
        try {
            return value.toJson();
        } catch (const ModelJsonError& error) {
            throw error.within(QString::fromLatin1(typeName_), itemPath(key, index));
        }
    }

    const char* typeName_;
    Json json_;
};

}  // namespace idealoom::json_fields
