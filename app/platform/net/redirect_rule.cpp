/*
 * Judges a single redirect hop by the rule it is given, check after check, and returns the text of
 * the first refusal, or nothing when the hop may be followed.
 */
#include "platform/net/redirect_rule.h"

namespace idealoom::platform {
namespace {

// An address without a port gets 443 for https and 80 for anything else, so an https address with
// :443 written out matches one without.
int portOf(const QUrl& url) {
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           portOf(a) == portOf(b);
}

}  // namespace

std::optional<QString> redirectRefusal(const HttpRedirectRule& rule, const QUrl& from, const QUrl& next) {
    const QString target = next.toString();
    const bool cleartext = next.scheme() == QLatin1String("http");
    // Asked whatever the rule says: even with both flags off and no callback, a hop down from
    // https is refused.
    if (from.scheme() == QLatin1String("https") && cleartext)
        return QStringLiteral("refused a redirect from https to http: ") + target;
    if (rule.httpsOnly && next.scheme() != QLatin1String("https"))
        return QStringLiteral("refused a redirect to an address that is not https: ") + target;
    if (rule.sameOrigin && !sameOrigin(from, next))
        return QStringLiteral("refused a redirect to another address: ") + target +
               QStringLiteral(" (redirects are followed only to the same scheme, host and port)");
    if (cleartext && rule.cleartextAllowed && !rule.cleartextAllowed(next))
        return QStringLiteral("refused a redirect to plain http on a public host: ") + target;
    return std::nullopt;
}

}  // namespace idealoom::platform
