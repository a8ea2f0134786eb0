#pragma once

#include <QMap>
#include <QString>
#include <optional>

namespace idealoom {

// The AI connection settings of the whole program. A value: a change builds a copy. It has no
// text form on purpose, so that the API key cannot end up in a log line.
struct AiSettings {
    QString baseUrl;  // as typed; trimmed only where a rule says so
    QString apiKey;  // as typed; empty for none
    QString model;
    bool useMapContext = true;  // a map chat's system prompt carries the map context block
    bool loaded = false;  // false until loading has finished
    QString providerId;
    bool customRequiresApiKey = false;
    QString embeddingModel;
    QMap<QString, QString> baseUrlByProvider;  // last base URL saved per provider id

    // The holder's value until loading has finished: OpenAI defaults, which loading then switches
    // to Ollama on this machine.
    static AiSettings initial();

    // The Custom flag for "custom", else the known provider's flag (false for unknown ids).
    bool requiresApiKey() const;
    bool isConfigured() const;

    // useMapContext and embeddingModel are always kept; build a new value to change them.
    struct Changes {
        std::optional<QString> baseUrl{};
        std::optional<QString> apiKey{};
        std::optional<QString> model{};
        std::optional<bool> loaded{};
        std::optional<QString> providerId{};
        std::optional<bool> customRequiresApiKey{};
        std::optional<QMap<QString, QString>> baseUrlByProvider{};
    };
    AiSettings copyWith(const Changes& changes) const;

    bool operator==(const AiSettings&) const = default;
};

// A local model that may still sit in a runtime's memory.
struct StaleLoadedModel {
    QString providerId;
    QString baseUrl;  // trimmed
    QString model;  // trimmed

    // "StaleLoadedModel(<provider>, <model>, <base URL>)", for log lines.
    QString toString() const;

    bool operator==(const StaleLoadedModel&) const = default;
};

}  // namespace idealoom
