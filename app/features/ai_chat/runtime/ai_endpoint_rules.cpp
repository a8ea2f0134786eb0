/*
 * Decides how AI endpoints are treated: where a URL's host lies, whether plain HTTP may go there,
 * and how long a model may take to load. Reach is judged from the URL's text alone, without a name
 * lookup. The cleartext rule builds on that classification, while the provider and model rules are
 * exact, case-sensitive comparisons.
 */
#include "features/ai_chat/runtime/ai_endpoint_rules.h"

#include <QHostAddress>
#include <QUrl>

namespace idealoom::ai_rules {
namespace {

QString hostOf(const QString& url) {
    const QString text = url.trimmed();
    const QUrl parsed(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text);
    return parsed.host().toLower();
}

bool inRange(const QHostAddress& address, const char* subnet) {
    return address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(subnet)));
}

}  // namespace

EndpointReach classifyEndpointReach(const QString& url) {
    const QString host = hostOf(url);
    if (host.isEmpty() || host == QLatin1String("localhost") || host == QLatin1String("::1") ||
        host.startsWith(QLatin1String("127.")))
        return EndpointReach::loopback;
    if (host.endsWith(QLatin1String(".local")))
        return EndpointReach::privateNetwork;
    // QUrl gives an IPv6 host without its brackets, so a colon means IPv6. This must come before
    // the dot test below, which would take 2001:db8::1 for a bare machine name.
    if (host.contains(QLatin1Char(':'))) {
        if (host.startsWith(QLatin1String("fc")) || host.startsWith(QLatin1String("fd")) ||
            host.startsWith(QLatin1String("fe80")))
            return EndpointReach::privateNetwork;
        return EndpointReach::publicInternet;
    }
    if (!host.contains(QLatin1Char('.')))
        return EndpointReach::privateNetwork;
    const QHostAddress address(host);
    if (address.protocol() == QAbstractSocket::IPv4Protocol &&
        (inRange(address, "10.0.0.0/8") || inRange(address, "172.16.0.0/12") || inRange(address, "192.168.0.0/16") ||
         inRange(address, "169.254.0.0/16")))
        return EndpointReach::privateNetwork;
    return EndpointReach::publicInternet;
}

bool isCleartextAllowed(const QString& url) {
    const QString text = url.trimmed();
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    // A missing scheme stays empty and is judged by host, as http is.
    const QString scheme = schemeEnd < 0 ? QString() : text.left(schemeEnd).toLower();
    if (!scheme.isEmpty() && scheme != QLatin1String("http"))
        return true;
    return classifyEndpointReach(text) != EndpointReach::publicInternet;
}

bool isLocalUrl(const QString& url) {
    const QString text = url.trimmed().toLower();
    return text.contains(QLatin1String("localhost")) || text.contains(QLatin1String("127.0.0.1")) ||
           text.contains(QLatin1String("::1"));
}

bool isLocalRuntimeProvider(const QString& providerId) {
    return providerId == QLatin1String("ollama") || providerId == QLatin1String("lmstudio");
}

QStringList knownProviderIds() {
    return {QStringLiteral("ollama"), QStringLiteral("lmstudio"), QStringLiteral("openai"), QStringLiteral("custom")};
}

std::chrono::seconds lmStudioLoadTimeoutFor(const QString& modelId) {
    static const QStringList slowToLoad{QStringLiteral("qwen/qwen2.5-32b"), QStringLiteral("qwen/qwen3.6-35b-a3b"),
                                        QStringLiteral("qwen/qwen3.8-27b"), QStringLiteral("meta/muse-glimmer"),
                                        QStringLiteral("prism-ml/bonsai-27b")};
    return slowToLoad.contains(modelId) ? std::chrono::seconds(600) : std::chrono::seconds(240);
}

QString lmsDownloadKeyFor(const QString& modelId) { return modelId; }

}  // namespace idealoom::ai_rules
