/*
 * Reduces a stored base URL to its root, so "/v1/" and no suffix lead to the same place.
 */
#include "ai/runtime/local_runtime_client.h"

namespace idealoom {

QString stripV1Suffix(const QString& url) {
    QString root = url.trimmed();
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (root.size() >= 3 && root.right(3).toLower() == QLatin1String("/v1"))
        root.chop(3);
    return root;
}

}  // namespace idealoom
