/*
 * Holds decodeUtf8Strict against Qt's own strict UTF-8 decoder: for the same bytes both must give
 * the same text, or both must refuse. ourDecoded and qtDecoded bring the two decoders to one form,
 * an optional that is empty for malformed input, so that one comparison covers text and refusal
 * alike. It is made for named edge cases and for random mixtures built from a fixed seed.
 */
#include <gtest/gtest.h>

#include <QStringDecoder>
#include <random>

#include "parsers/parsers_fixture.h"
#include "parsers/shared/import_error.h"
#include "parsers/shared/utf8_text.h"

namespace idealoom {
namespace {

// What Qt's strict decoder makes of the bytes, or none where it finds them malformed.
std::optional<QString> qtDecoded(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error; a decoder that keeps
    // state would hold it back and wait for more.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() returns a proxy that converts only when it becomes a QString, so the type is
    // spelled out and hasError() is asked afterwards.
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? std::nullopt : std::optional<QString>(std::move(text));
}

std::optional<QString> ourDecoded(const QByteArray& bytes) {
    try {
        return decodeUtf8Strict(bytes, QStringLiteral("test.txt"));
    } catch (const ImportError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("test.txt is not valid UTF-8 text"));
        return std::nullopt;
    }
}

struct Utf8Case {
    const char* name;
    QByteArray bytes;
};

// gtest finds this by argument-dependent lookup; without it a failing case would be printed as a
// dump of the object's bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8DecodeTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8DecodeTest, AgreesWithQtsStrictDecoder) {
    const QByteArray& bytes = GetParam().bytes;
    EXPECT_EQ(ourDecoded(bytes), qtDecoded(bytes));
}

// Literals are split where a hex digit follows an escape, since \xC3 directly followed by c would
// be read as one longer escape. The case with a NUL gives its length, 5, because the bytes would
// otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8DecodeTest,
    ::testing::Values(Utf8Case{"Empty", QByteArray()}, Utf8Case{"AsciiShorterThanAWord", "<a/>"},
                      Utf8Case{"AsciiOverManyWords",
                               QByteArray("<map><node TEXT=\"plain\"/></map>\n").repeated(9)},
                      Utf8Case{"TwoThreeAndFourByteForms",
                               "Gr\xC3\xB6\xC3\x9F"
                               "e \xE2\x82\xAC \xF0\x9F\x98\x80 end"},
                      Utf8Case{"NonAsciiAtTheVeryEnd", "0123456789abcdef\xE2\x82\xAC"},
                      Utf8Case{"NonAsciiRightAfterAWord", "01234567\xC3\xA9"},
                      Utf8Case{"LeadingByteOrderMarkDropped", "\xEF\xBB\xBF<a/>"},
                      Utf8Case{"ByteOrderMarkInsideKept", "<a>\xEF\xBB\xBF</a>"},
                      Utf8Case{"ByteOrderMarkAfterAsciiWordKept", "01234567\xEF\xBB\xBFx"},
                      Utf8Case{"SequenceCutByAscii",
                               "ab\xC3"
                               "c"},
                      Utf8Case{"SequenceCutAtTheEnd", "abcdefgh\xE2\x82"},
                      Utf8Case{"LoneContinuationByte",
                               "abc\x80"
                               "def"},
                      Utf8Case{"OverlongSlash",
                               "a\xC0\xAF"
                               "b"},
                      Utf8Case{"EncodedSurrogate",
                               "a\xED\xA0\x80"
                               "b"},
                      Utf8Case{"BeyondTheLastCodePoint",
                               "a\xF4\x90\x80\x80"
                               "b"},
                      Utf8Case{"ByteNeverUsed",
                               "a\xFF"
                               "b"},
                      Utf8Case{"NonCharacters", "\xEF\xBF\xBE\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
                      Utf8Case{"NulAndControls", QByteArray("a\0b\x01\x7F", 5)}),
    [](const ::testing::TestParamInfo<Utf8Case>& caseInfo) { return std::string(caseInfo.param.name); });

// Random mixes of ASCII, well-formed sequences and stray bytes, so that runs start and end at
// every offset within a word.
TEST(Utf8DecodeTest, AgreesWithQtsStrictDecoderOnRandomMixes) {
    std::mt19937 random(20261216);
    // The first seven are well-formed, and most picks take one of them, so that many mixes decode.
    const std::vector<QByteArray> pieces{
        "a",          "<node TEXT=\"", "\n",   "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "0123456789", "\xEF\xBB\xBF",  "\x80", "\xC3",     "\xED\xA0\x80", "\xF8"};
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes;
        const int count = static_cast<int>(random() % 24);
        // One pick in eight draws from all 12 pieces and the rest from the first seven, so an
        // ill-formed piece comes up about once in 24 picks (1/8 of 4/12). Two of them may still
        // join into a valid sequence, as \xC3 and \x80 do.
        for (int i = 0; i < count; ++i)
            bytes += pieces[random() % 8 == 0 ? random() % pieces.size() : random() % 7];
        ASSERT_EQ(ourDecoded(bytes), qtDecoded(bytes)) << bytes.toHex().toStdString();
    }
}

}  // namespace
}  // namespace idealoom
