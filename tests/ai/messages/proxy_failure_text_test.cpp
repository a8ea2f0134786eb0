// A model runtime on another machine, reached through the proxy the environment names: when the
// proxy fails the request, the user reads that the proxy did, by its name and where it was set,
// never its credentials and never that the base URL is wrong.
#include <gtest/gtest.h>

#include <QTcpServer>

#include "ai/messages/ai_error_text.h"
#include "ai/requests/ai_service.h"
#include "support/async_helpers.h"
#include "support/fake_connect_proxy_fixture.h"

namespace idealoom {
namespace {

using testing::FakeConnectProxy;
using testing::ProxyEnvironment;

// A label longer than 63 characters: the resolver refuses the name without asking any server.
const QString kUnresolvableProxyHost = QString(64, u'p') + QStringLiteral(".idealoom.test");

enum class ProxyState { down, unresolvable, wantsCredentials };

struct ProxyTextCase {
    const char* name;
    ProxyState state;
    QByteArray variable;  // where the proxy is set
    const char* baseUrl;  // of the runtime, on another machine
    const char* says;     // after "The proxy <address> (set in <variable>)"
};

void PrintTo(const ProxyTextCase& c, std::ostream* os) {
    *os << c.name;
}

class ProxyFailureTextTest : public ::testing::TestWithParam<ProxyTextCase> {};

TEST_P(ProxyFailureTextTest, NamesTheProxyAndWhereItWasSet) {
    const ProxyTextCase& c = GetParam();
    FakeConnectProxy proxy;
    proxy.refuseWith(407);
    QString address = proxy.url();
    if (c.state == ProxyState::down) {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        address = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    } else if (c.state == ProxyState::unresolvable) {
        address = QStringLiteral("http://%1:3128").arg(kUnresolvableProxyHost);
    }
    const QByteArray withCredentials = address.toUtf8().replace("http://", "http://alice:s3cret@");
    const ProxyEnvironment environment({{c.variable, withCredentials}});
    const AiSettings settings = AiSettings::initial().copyWith({.baseUrl = QString::fromLatin1(c.baseUrl),
                                                                .model = QStringLiteral("qwen2.5:7b"),
                                                                .loaded = true,
                                                                .providerId = QStringLiteral("ollama")});
    const AiService service(nullptr, nullptr, nullptr);

    const ModelListResult listing = testing::awaitTask(service.listModels(settings));

    ASSERT_TRUE(listing.error);
    const AiErrorText text = friendlyAiError(listing.error, settings.baseUrl, settings.providerId);
    EXPECT_EQ(text.message, QStringLiteral("The proxy %1 (set in %2)%3")
                                .arg(address, QString::fromLatin1(c.variable), QString::fromUtf8(c.says)));
    EXPECT_FALSE(text.message.contains(QLatin1String("s3cret")));
    EXPECT_FALSE(text.details.contains(QLatin1String("s3cret"))) << text.details.toStdString();
    EXPECT_FALSE(text.details.isEmpty()) << "the proxy's own words stay behind Show details";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyFailureTextTest,
    ::testing::Values(
        ProxyTextCase{"Down", ProxyState::down, "https_proxy", "https://ai.idealoom.test/v1",
                      " could not be reached. Check the proxy, or the address in https_proxy."},
        ProxyTextCase{"NameDoesNotResolve", ProxyState::unresolvable, "https_proxy",
                      "https://ai.idealoom.test/v1",
                      " could not be found: its name does not resolve. Check the proxy, or the address in "
                      "https_proxy."},
        ProxyTextCase{
            "TunnelWantsCredentials", ProxyState::wantsCredentials, "all_proxy",
            "https://ai.idealoom.test/v1",
            " refused the request: it wants a user name and password it did not get or did not accept "
            "(407). Check the proxy, or the address in all_proxy."},
        ProxyTextCase{
            "ForwardWantsCredentials", ProxyState::wantsCredentials, "http_proxy",
            "http://ai.idealoom.test:11434/v1",
            " refused the request: it wants a user name and password it did not get or did not accept "
            "(407). Check the proxy, or the address in http_proxy."}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
