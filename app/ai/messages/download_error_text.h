#pragma once

#include <QString>
#include <optional>
#include <utility>

namespace idealoom {

// The user's sentence for a failure of a local runtime (install, start, connection, download),
// from the failure's raw text: (details, message). The details are the raw text cleaned of the
// HTTP client's boilerplate and extra blanks ("" when it was missing or blank); the message is
// the first matching row of a fixed table, else the details themselves. Never fails.
std::pair<QString, QString> friendlyLocalRuntimeError(const std::optional<QString>& rawError, const QString& baseUrl,
                                                      const QString& runtimeName);

}  // namespace idealoom
