/*
 * Checks friendlyLocalRuntimeError, which turns the raw failure text of a local model runtime into
 * cleaned details and a sentence for the user. A table of cases runs through one parameterized
 * test, and two plain tests cover missing text and the cleaning. Rows are tried in order and the
 * first one whose words occur in the text wins, so moving a row can change the sentence for a text
 * that fits several. Text that fits no row becomes its own message.
 */
#include "ai/messages/download_error_text.h"

#include <gtest/gtest.h>

namespace idealoom {
namespace {

// Nothing connects to this address; it is only quoted in the sentences about a refused connection.
const QString kUrl = QStringLiteral("http://localhost:11434/v1");

struct RowCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores, as GoogleTest requires.
    const char* name;
    QString raw;
    QString message;
};

class FriendlyLocalRuntimeError : public ::testing::TestWithParam<RowCase> {};

// "Connection refused after cancel" fits both the refused and the canceled row and must give the
// refused sentence. Letter case does not count: "connection refused" and "Connection refused"
// reach the same row. A status needs text before it: "HTTP 404" gives the missing-tag sentence,
// while a bare "404" comes back unchanged.
TEST_P(FriendlyLocalRuntimeError, TheFirstMatchingRowGivesTheMessage) {
    const auto [details, message] = friendlyLocalRuntimeError(GetParam().raw, kUrl, "Ollama");
    EXPECT_EQ(message, GetParam().message);
    // Details keep wording and letter case and only fold blanks. This holds for the whole table
    // because none of its texts contains the library sentence that cleaning also removes.
    EXPECT_EQ(details, GetParam().raw.simplified());
}

// One case per row, in the table's order; some check that an earlier row wins over a later one.
INSTANTIATE_TEST_SUITE_P(
    Rows, FriendlyLocalRuntimeError,
    ::testing::Values(
        RowCase{
            "r00lostDuringTheDownload",
            "Lost the connection to Ollama during the download: Connection error: the connection errored: "
            "the "
            "server closed it before the body ended",
            "The connection to Ollama was lost during the download. Ollama keeps what it already fetched, so "
            "Retry resumes it."},
        RowCase{"r01connectionRefused", "connection refused",
                "Couldn't reach Ollama at " + kUrl + ". The service may have stopped."},
        RowCase{"r01beatsCancel", "Connection refused after cancel",
                "Couldn't reach Ollama at " + kUrl + ". The service may have stopped."},
        RowCase{"r01errno", "OS Error: errno = 111",
                "Couldn't reach Ollama at " + kUrl + ". The service may have stopped."},
        RowCase{"r02connectTimeout", "Connection timeout: no connection within 5 s",
                "Connection to Ollama timed out."},
        RowCase{"r03receiveTimeout", "ReceiveTimeout after 3 s", "Ollama did not respond in time."},
        RowCase{"r04sendTimeout", "Send timeout: request not written",
                "Could not send the request to Ollama."},
        RowCase{"r05password", "Error -60005 from the helper",
                "Install failed — the administrator password was incorrect. Try again and enter your macOS "
                "login password."},
        RowCase{"r06osascriptCanceled", "osascript: User canceled.",
                "Install canceled — administrator approval is required to install Ollama."},
        RowCase{"r06pkexec", "pkexec dismissed by user",
                "Install canceled — administrator approval is required to install Ollama."},
        RowCase{"r07canceled", "Request canceled", "Canceled."},
        RowCase{"r08statusAfterSpace", "Bad response: HTTP 404",
                "Ollama doesn't have that model tag. The registry may not host it yet."},
        RowCase{"r08manifest", "pull model manifest: file does not exist",
                "Ollama doesn't have that model tag. The registry may not host it yet."},
        RowCase{"r09unauthorized", "HTTP 401 Unauthorized", "Authentication failed (401)."},
        RowCase{"r10forbidden", "status 403", "Access denied (403)."},
        RowCase{"r11rateLimit", "status 429", "Rate limit reached. Try again shortly."},
        RowCase{"r12serverError", "HTTP 502 Bad Gateway",
                "Ollama returned a server error. Try again shortly."},
        RowCase{"r13installCanceled", "installer exited with code 1602", "Install canceled by the user."},
        RowCase{"r14installFatal", "installer exited with code 1603", "Installer encountered a fatal error."},
        RowCase{"r15integrity", "SHA256 mismatch", "Installer integrity check failed — refusing to run it."},
        RowCase{"r16downloadInstaller", "Install: Download FAILED",
                "Could not download the Ollama installer."},
        RowCase{"noRowStatusGlued", "404", "404"},
        RowCase{"noRowAtAll", "something odd happened", "something odd happened"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FriendlyLocalRuntimeErrorText, MissingOrBlankIsUnknown) {
    // An absent optional, an empty string and pure whitespace must all end the same way.
    for (const std::optional<QString>& raw : {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>(" \n\t ")}) {
        const auto [details, message] = friendlyLocalRuntimeError(raw, kUrl, "Ollama");
        EXPECT_EQ(details, "");
        EXPECT_EQ(message, "Unknown error.");
    }
}

TEST(FriendlyLocalRuntimeErrorText, DetailsLoseTheLibrarySentenceAndExtraBlanks) {
    const auto [details, message] = friendlyLocalRuntimeError(
        "  Oops:\n\n  disk   gone. This indicates an error which most likely cannot be solved by the library.  ", kUrl, "Ollama");
    // The sentence starting with "This indicates" is gone, and line breaks and runs of blanks are
    // folded into single blanks. No row fits what is left, so it serves as the message too.
    EXPECT_EQ(details, "Oops: disk gone.");
    EXPECT_EQ(message, "Oops: disk gone.");
}

}  // namespace
}  // namespace idealoom
