/*
 * Pins down how an endpoint URL is sorted by how far it reaches, and what follows from that for
 * plain http and for sending an API key. A table of URLs runs through one parameterized test, so a
 * new address form needs just a new row. The remaining tests put fixed ids, URLs and ports to the
 * provider lookups: an id or a URL leads to a provider, and the provider together with a URL or a
 * port decides what its runtime can do. The tests share no state and can run in any order.
 */
#include "ai/models/known_providers.h"

#include <gtest/gtest.h>

#include "ai/ai_test_printers.h"

namespace idealoom {
namespace {

// Turns the enum into text so that a failed comparison prints a word instead of a raw value.
// Leaving out a default label lets a compiler that checks enum switches point out an enumerator
// added later.
const char* reachName(EndpointReach reach) {
    switch (reach) {
    case EndpointReach::loopback: return "loopback";
    case EndpointReach::privateNetwork: return "privateNetwork";
    case EndpointReach::publicInternet: return "publicInternet";
    }
    // Reached for a value that has no case above. Two such values would compare equal as "?", so a
    // new enumerator needs its own case.
    return "?";
}

struct ReachCase {
    const char* name;
    const char* url;
    EndpointReach reach;
    // Expected answer of both isCleartextAllowed and mayCarryApiKey. It is true in the loopback
    // and private rows; in the public rows it is true just where the URL begins with https.
    bool cleartextAllowed;
};

class EndpointReachTest : public ::testing::TestWithParam<ReachCase> {};

TEST_P(EndpointReachTest, ClassifiesTheHostAndJudgesPlainHttp) {
    const ReachCase& c = GetParam();
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two const char* would compare the
    // pointers.
    EXPECT_STREQ(reachName(classifyEndpointReach(QString::fromUtf8(c.url))), reachName(c.reach)) << c.url;
    EXPECT_EQ(isCleartextAllowed(QString::fromUtf8(c.url)), c.cleartextAllowed) << c.url;
    EXPECT_EQ(mayCarryApiKey(QString::fromUtf8(c.url)), c.cleartextAllowed) << c.url;
}

constexpr auto loop = EndpointReach::loopback;
constexpr auto priv = EndpointReach::privateNetwork;
constexpr auto pub = EndpointReach::publicInternet;

// Rows sit on both sides of the borders: 172.16 and 172.31 are private, 172.15 and 172.32 are
// public. The short form 127.1 still counts as loopback, yet the three-part 10.0.1 is public. The
// first string of a row becomes part of the test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Urls, EndpointReachTest,
    ::testing::Values(
        // This machine.
        ReachCase{"empty", "", loop, true},
        ReachCase{"blank", "   ", loop, true},
        ReachCase{"localhostWithoutScheme", "localhost:11434", loop, true},
        ReachCase{"localhostUrl", "http://localhost:11434/v1", loop, true},
        ReachCase{"localhostInCapitals", "HTTP://LOCALHOST:1234/v1", loop, true},
        ReachCase{"loopbackAddress", "http://127.0.0.1:11434", loop, true},
        ReachCase{"otherLoopbackAddress", "http://127.45.6.7/v1", loop, true},
        ReachCase{"shortLoopbackAddress", "http://127.1:1234/v1", loop, true},
        ReachCase{"ipv6LoopbackInBrackets", "http://[::1]:11434/v1", loop, true},
        ReachCase{"ipv6LoopbackLongForm", "http://[0:0:0:0:0:0:0:1]:8080", loop, true},
        // The local network.
        ReachCase{"bareMachineName", "nas", priv, true},
        ReachCase{"bareMachineNameUrl", "http://nas:11434/v1", priv, true},
        ReachCase{"dotLocalName", "http://studio.local:1234/v1", priv, true},
        ReachCase{"tenNet", "http://10.1.2.3:11434", priv, true},
        ReachCase{"oneSevenTwoSixteen", "http://172.16.0.9", priv, true},
        ReachCase{"oneSevenTwoThirtyOne", "http://172.31.255.1", priv, true},
        ReachCase{"oneNineTwoOneSixEight", "http://192.168.1.20:11434/v1", priv, true},
        ReachCase{"linkLocal", "http://169.254.10.10", priv, true},
        ReachCase{"privateWithoutScheme", "192.168.1.20:1234", priv, true},
        ReachCase{"ipv6UniqueLocalFd", "http://[fd12:3456::1]:11434", priv, true},
        ReachCase{"ipv6UniqueLocalFc", "http://[fc00::5]/v1", priv, true},
        ReachCase{"ipv6LinkLocal", "http://[fe80::1]:1234", priv, true},
        ReachCase{"ipv6InCapitals", "http://[FD00::AB]:1234", priv, true},
        // The public internet.
        ReachCase{"oneSevenTwoThirtyTwo", "http://172.32.0.1", pub, false},
        ReachCase{"oneSevenTwoFifteen", "http://172.15.0.1", pub, false},
        ReachCase{"allZeros", "http://0.0.0.0:11434", pub, false},
        ReachCase{"threePartNumber", "http://10.0.1", pub, false},
        ReachCase{"publicAddress", "http://8.8.8.8", pub, false},
        ReachCase{"publicAddressWithoutScheme", "8.8.8.8:11434", pub, false},
        ReachCase{"publicNameWithoutScheme", "example.com", pub, false},
        ReachCase{"vendorHost", "http://api.openai.com/v1", pub, false},
        ReachCase{"vendorHostOverHttps", "https://api.openai.com/v1", pub, true},
        ReachCase{"publicAddressOverHttps", "https://8.8.8.8/v1", pub, true},
        ReachCase{"ipv6Public", "http://[2001:db8::1]:11434", pub, false},
        ReachCase{"ipv6PublicOverHttps", "https://[2001:db8::1]/v1", pub, true},
        ReachCase{"privateLookingName", "http://10.0.0.1.example.com/v1", pub, false},
        // A name that only begins like a loopback address is a name like any other.
        ReachCase{"nameStartingWith127", "http://127.example.com/v1", pub, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(KnownProvidersTest, TableLookups) {
    EXPECT_TRUE(providerById("openai").requiresApiKey);
    // An unknown id gives the custom entry instead of a failure, so a caller notices the miss by
    // looking at the returned id.
    EXPECT_EQ(providerById("nope").id, "custom");
    EXPECT_EQ(providerById("lmstudio").name, "LM Studio");
    EXPECT_EQ(providerById("ollama").defaultBaseUrl, "http://localhost:11434/v1");
    EXPECT_EQ(providerById("lmstudio").defaultBaseUrl, "http://localhost:1234/v1");
    EXPECT_TRUE(providerById("openai").defaultBaseUrl.startsWith("https://"));
    EXPECT_TRUE(providerById("custom").defaultBaseUrl.isEmpty());

    // URLs match regardless of outer spaces and letter case. Ids are stricter: "Ollama" is refused
    // further down.
    EXPECT_EQ(providerFromUrl("  HTTP://LOCALHOST:11434/V1  ").id, "ollama");
    EXPECT_EQ(providerFromUrl("http://localhost:1234/v1").id, "lmstudio");
    EXPECT_EQ(providerFromUrl("").id, "custom");
    // The port alone does not identify a runtime: 11434 on another host is custom.
    EXPECT_EQ(providerFromUrl("http://10.0.0.2:11434/v1").id, "custom");

    const QList<KnownAiProvider> selectable = selectableProviders();
    // Fatal on purpose, since the indexing below needs two entries.
    ASSERT_EQ(selectable.size(), 2);
    EXPECT_EQ(selectable[0].id, "ollama");
    EXPECT_EQ(selectable[1].id, "lmstudio");

    EXPECT_TRUE(isLocalRuntimeProvider("ollama"));
    EXPECT_TRUE(isLocalRuntimeProvider("lmstudio"));
    EXPECT_FALSE(isLocalRuntimeProvider("openai"));
    EXPECT_FALSE(isLocalRuntimeProvider("Ollama"));
}

TEST(KnownProvidersTest, LocalUrlsAndLocalDownloads) {
    EXPECT_TRUE(isLocalUrl("http://127.0.0.1:1234/v1"));
    EXPECT_TRUE(isLocalUrl(" http://[::1]:1234 "));
    EXPECT_TRUE(isLocalUrl("http://10.0.0.5/localhost/v1"));  // anywhere in the text
    EXPECT_FALSE(isLocalUrl("http://10.0.0.5:1234/v1"));

    // For lmstudio the answer depends on the URL being local, while ollama also gets a yes for a
    // runtime on another machine.
    EXPECT_FALSE(runtimeSupportsLocalDownload("lmstudio", "http://10.0.0.5:1234/v1"));
    EXPECT_TRUE(runtimeSupportsLocalDownload("lmstudio", "http://localhost:1234/v1"));
    EXPECT_TRUE(runtimeSupportsLocalDownload("ollama", "http://10.0.0.5:11434/v1"));
}

TEST(KnownProvidersTest, RuntimePorts) {
    EXPECT_EQ(defaultPortFor("ollama"), 11434);
    EXPECT_EQ(defaultPortFor("lmstudio"), 1234);
    // Providers without a fixed port and unknown ids share the same empty answer.
    EXPECT_EQ(defaultPortFor("openai"), std::nullopt);
    EXPECT_EQ(defaultPortFor("custom"), std::nullopt);
    EXPECT_EQ(defaultPortFor("unknown"), std::nullopt);

    // A port is foreign when it is the default of a runtime other than the given one. 8080 is the
    // default of neither, so it is not foreign.
    EXPECT_TRUE(portBelongsToOtherRuntime(11434, "lmstudio"));
    EXPECT_FALSE(portBelongsToOtherRuntime(11434, "ollama"));
    EXPECT_TRUE(portBelongsToOtherRuntime(1234, "ollama"));
    EXPECT_FALSE(portBelongsToOtherRuntime(8080, "ollama"));
    // Both runtimes are "other" for a provider that is neither.
    EXPECT_TRUE(portBelongsToOtherRuntime(1234, "custom"));
}

}  // namespace
}  // namespace idealoom
