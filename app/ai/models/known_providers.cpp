#include "ai/models/known_providers.h"

#include <QRegularExpression>
#include <QUrl>

namespace idealoom {
namespace {


// A URI read as RFC 3986 reads it; invalid when the text is not a URI reference.
QUrl parsedUri(const QString& text) { return QUrl(text, QUrl::StrictMode); }

// The host as RFC 3986 reads it from a text that parses as a URI. Qt's own host() turns a short
// dotted number such as "10.0.1" into an IPv4 address, which RFC 3986 reads as a name; only an
// IPv6 literal takes Qt's reading, which spells the same address in its short form.
QString uriHost(const QString& trimmed) {
    const QUrl uri = parsedUri(trimmed);
    if (!uri.isValid())
        return QString();
    static const QRegularExpression authorityPattern(QStringLiteral("^(?:[^:/?#]+:)?//([^/?#]*)"));
    const QRegularExpressionMatch match = authorityPattern.match(trimmed);
    if (!match.hasMatch())
        return QString();
    QString host = match.captured(1);
    host = host.mid(host.lastIndexOf(QLatin1Char('@')) + 1);
    if (host.startsWith(QLatin1Char('[')))
        return uri.host();
    const int portColon = host.lastIndexOf(QLatin1Char(':'));
    return portColon >= 0 ? host.left(portColon) : host;
}

// The host a URI parser finds, else what stands between a leading scheme and the first "/" or ":".
QString hostOf(const QString& trimmed) {
    QString host = uriHost(trimmed);
    if (host.isEmpty()) {
        static const QRegularExpression leadingScheme(QStringLiteral("^[a-z]+://"));
        host = trimmed;
        host.remove(leadingScheme);
        host = host.section(QLatin1Char('/'), 0, 0);
        host = host.section(QLatin1Char(':'), 0, 0);
    }
    host = host.toLower();
    host.remove(QLatin1Char('['));
    host.remove(QLatin1Char(']'));
    return host;
}

// Only digits and dots, as an IPv4 address in any of its written forms.
bool isDottedNumber(const QString& host) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return pattern.match(host).hasMatch();
}

// The four numbers of a dotted IPv4 address, or none when the host is not one.
std::optional<QList<int>> dottedNumbers(const QString& host) {
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    QList<int> numbers;
    for (const QString& part : parts) {
        bool ok = false;
        const int number = part.toInt(&ok);
        if (!ok)
            return std::nullopt;
        numbers.append(number);
    }
    return numbers;
}

}  // namespace

// Made on first use, so that values built during static initialisation elsewhere can read it.
const QList<KnownAiProvider>& knownAiProviders() {
    static const QList<KnownAiProvider> rows{
        {QStringLiteral("ollama"), QStringLiteral("Ollama"), QStringLiteral("http://localhost:11434/v1"), false, 0xe322},
        {QStringLiteral("lmstudio"), QStringLiteral("LM Studio"), QStringLiteral("http://localhost:1234/v1"), false, 0xea4b},
        {QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("https://api.openai.com/v1"), true, 0xe2bd},
        {QStringLiteral("custom"), QStringLiteral("Custom"), QString(), false, 0xe429},
    };
    return rows;
}

const KnownAiProvider& providerById(const QString& id) {
    for (const KnownAiProvider& row : knownAiProviders()) {
        if (row.id == id)
            return row;
    }
    return knownAiProviders().last();
}

QList<KnownAiProvider> selectableProviders() {
    QList<KnownAiProvider> rows;
    for (const KnownAiProvider& row : knownAiProviders()) {
        if (isLocalRuntimeProvider(row.id))
            rows.append(row);
    }
    return rows;
}

const KnownAiProvider& providerFromUrl(const QString& url) {
    const QString wanted = url.trimmed().toLower();
    for (const KnownAiProvider& row : knownAiProviders()) {
        if (!row.defaultBaseUrl.isEmpty() && row.defaultBaseUrl.toLower() == wanted)
            return row;
    }
    return providerById(QStringLiteral("custom"));
}

bool isLocalRuntimeProvider(const QString& providerId) { return providerId == QStringLiteral("ollama") || providerId == QStringLiteral("lmstudio"); }

bool runtimeSupportsLocalDownload(const QString& providerId, const QString& baseUrl) {
    if (providerId == QStringLiteral("lmstudio"))
        return isLocalUrl(baseUrl);
    return true;
}

bool isLocalUrl(const QString& url) {
    const QString text = url.trimmed().toLower();
    return text.contains(QLatin1String("localhost")) || text.contains(QLatin1String("127.0.0.1")) ||
           text.contains(QLatin1String("::1"));
}

EndpointReach classifyEndpointReach(const QString& url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty())
        return EndpointReach::loopback;
    const QString host = hostOf(trimmed);
    const std::optional<QList<int>> numbers = dottedNumbers(host);
    // Only an address counts for 127/8 ("127.0.0.1", or short as "127.1"): a name such as
    // "127.example.com" can resolve anywhere.
    if (host.isEmpty() || host == QLatin1String("localhost") || host == QLatin1String("::1") ||
        (host.startsWith(QLatin1String("127.")) && isDottedNumber(host)))
        return EndpointReach::loopback;
    if (host.endsWith(QLatin1String(".local")) || (!host.contains(QLatin1Char('.')) && !host.contains(QLatin1Char(':'))))
        return EndpointReach::privateNetwork;
    if (host.contains(QLatin1Char(':'))) {
        const bool uniqueLocalOrLinkLocal = host.startsWith(QLatin1String("fc")) ||
                                            host.startsWith(QLatin1String("fd")) ||
                                            host.startsWith(QLatin1String("fe80"));
        return uniqueLocalOrLinkLocal ? EndpointReach::privateNetwork : EndpointReach::publicInternet;
    }
    if (!numbers)
        return EndpointReach::publicInternet;
    const int a = numbers->at(0);
    const int b = numbers->at(1);
    if (a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31) || (a == 169 && b == 254))
        return EndpointReach::privateNetwork;
    return EndpointReach::publicInternet;
}

bool isCleartextAllowed(const QString& url) {
    const QUrl uri = parsedUri(url.trimmed());
    const QString scheme = uri.isValid() ? uri.scheme().toLower() : QString();
    const bool plain = scheme.isEmpty() || scheme == QLatin1String("http");
    return !(plain && classifyEndpointReach(url) == EndpointReach::publicInternet);
}

bool mayCarryApiKey(const QString& url) { return isCleartextAllowed(url); }

std::optional<int> defaultPortFor(const QString& providerId) {
    const QUrl uri = parsedUri(providerById(providerId).defaultBaseUrl);
    if (!uri.isValid() || uri.port() < 0)
        return std::nullopt;
    return uri.port();
}

bool portBelongsToOtherRuntime(int port, const QString& providerId) {
    for (const KnownAiProvider& row : knownAiProviders()) {
        if (row.id != providerId && isLocalRuntimeProvider(row.id) && defaultPortFor(row.id) == port)
            return true;
    }
    return false;
}

}  // namespace idealoom
