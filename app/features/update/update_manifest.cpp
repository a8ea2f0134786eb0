/*
 * Turns the JSON of the release feed into plain values and picks the version that applies to a
 * channel. Parsing is strict about the text members and the asset list, where a wrong type throws,
 * and lenient about channels, where an unusable entry is passed over. Channel keys are stored
 * trimmed and in lower case, so a lookup has to use that form.
 */
#include "features/update/update_manifest.h"

#include <nlohmann/json.hpp>

#include "features/update/update_semver.h"

namespace idealoom {
namespace {

using Json = nlohmann::ordered_json;

// get throws for a value that is not a string, so callers test is_string first.
QString text(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// A string member, trimmed; absent or null reads as empty.
QString optionalText(const Json& object, const char* key, const char* where) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    if (!found->is_string())
        throw UpdateFeedFormatError(std::string("update feed: ") + where + " \"" + key + "\" is " +
                                    found->type_name() + ", not a string");
    return text(*found).trimmed();
}

}  // namespace

UpdateManifest UpdateManifest::parse(const Json& document) {
    UpdateManifest manifest;
    manifest.version = UpdateSemver::normalizeTag(optionalText(document, "version", "member"));
    manifest.notes = optionalText(document, "notes", "member");

    const auto assets = document.find("assets");
    if (assets != document.end() && !assets->is_null()) {
        if (!assets->is_array())
            throw UpdateFeedFormatError(std::string("update feed: member \"assets\" is ") + assets->type_name() +
                                        ", not an array");
        for (const Json& item : *assets) {
            if (!item.is_object())
                continue;
            UpdateManifestAsset asset{optionalText(item, "name", "asset member"), optionalText(item, "url", "asset member"),
                                      optionalText(item, "sha256", "asset member")};
            // An asset without a name or an address is dropped, while a missing digest is kept as
            // empty text.
            if (asset.name.isEmpty() || asset.url.isEmpty())
                continue;
            manifest.assets.append(std::move(asset));
        }
    }

    const auto channels = document.find("channels");
    if (channels != document.end() && channels->is_object()) {
        // Document order: a later key that reads the same replaces an earlier one.
        for (const auto& [rawKey, value] : channels->items()) {
            // "Beta" and " beta " both become "beta", so of the two the later entry's version
            // stays.
            const QString key = QString::fromStdString(rawKey).trimmed().toLower();
            if (key.isEmpty() || !value.is_string())
                continue;
            const QString version = UpdateSemver::normalizeTag(text(value));
            if (version.isEmpty())
                continue;
            manifest.channels.insert(key, version);
        }
    }
    return manifest;
}

QString UpdateManifest::versionFor(const QString& channelId) const {
    // A channel that is not listed yields an empty string here.
    const QString own = channels.value(channelId);
    return own.isEmpty() ? version : own;
}

}  // namespace idealoom
