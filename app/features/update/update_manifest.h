#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>

namespace idealoom {

// A release feed member of the wrong JSON type: the check fails with it.
class UpdateFeedFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UpdateManifestAsset {
    QString name;
    QString url;     // absolute or relative to the feed base
    QString sha256;  // empty when the feed gives none
};

// The release feed, `latest.json`, as read: every member optional, texts trimmed.
struct UpdateManifest {
    QString version;
    QString notes;
    QList<UpdateManifestAsset> assets;  // in document order
    QMap<QString, QString> channels;    // channel id (lower case) -> version

    // `document` is a JSON object. Throws UpdateFeedFormatError for a member of the wrong type.
    static UpdateManifest parse(const nlohmann::ordered_json& document);
    // The channel's own version when it has a non-empty one, else `version`.
    QString versionFor(const QString& channelId) const;
};

}  // namespace idealoom
