/*
 * Checks, case by case, how a node's text, detail and note are joined into the one string that is
 * embedded for search, with markup removed and entities decoded.
 */
#include <gtest/gtest.h>

#include "features/embeddings/semantic_ranking.h"

namespace idealoom {
namespace {

struct EmbeddingTextCase {
    const char* name;
    const char* text;
    std::optional<const char*> detail;
    std::optional<const char*> note;
    const char* expected;
};

// An absent detail or note stays nullopt instead of becoming an empty string, so the function
// under test sees the difference.
std::optional<QString> optionalText(std::optional<const char*> text) {
    return text ? std::optional<QString>(QString::fromUtf8(*text)) : std::nullopt;
}

class NodeEmbeddingTextTest : public ::testing::TestWithParam<EmbeddingTextCase> {};

// The search text reads notes and details as the node's other readers show them.
TEST_P(NodeEmbeddingTextTest, ReadsNotesAndDetailsAsShown) {
    const EmbeddingTextCase& c = GetParam();
    EXPECT_EQ(nodeEmbeddingText(QString::fromUtf8(c.text), optionalText(c.detail), optionalText(c.note))
                  .toStdString(),
              c.expected);
}

// Text, detail and note take one line each, with paragraphs inside a part joined by a space. A
// note without a detail leaves the detail's line empty, hence the double newline in xmindNote,
// while in escapedTagIsText the missing note adds no trailing newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeEmbeddingTextTest,
    ::testing::Values(EmbeddingTextCase{"textOnly", " Idea ", std::nullopt, std::nullopt, "Idea"},
                      EmbeddingTextCase{"detailAndNoteOneLineEach", "Idea", "<p>d1</p><p>d2</p>",
                                        "<p>n1</p><p/><p>n2</p>", "Idea\nd1 d2\nn1 n2"},
                      EmbeddingTextCase{"xmindNote", "Idea", std::nullopt,
                                        "<html><xhtml:p>line1</xhtml:p><xhtml:p>line2</xhtml:p></html>",
                                        "Idea\n\nline1 line2"},
                      // A word styled in part is still one word.
                      EmbeddingTextCase{"styledWordStaysOneWord", "Idea", std::nullopt,
                                        "<p>Data<b>base</b> design</p>", "Idea\n\nDatabase design"},
                      EmbeddingTextCase{"escapedTagIsText", "Idea", "press &lt;Enter&gt;", std::nullopt,
                                        "Idea\npress <Enter>"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace idealoom
