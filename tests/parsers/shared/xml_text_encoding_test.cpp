/*
 * Checks how the bytes of an XML file become text and when they are refused. One table holds bytes
 * that decodeXmlText must read, the other holds bytes for which it must throw an ImportError with
 * an exact message. Many inputs come from encoded(), which turns a readable constant into bytes,
 * so input and expected text share one source. The last test calls decodeStrictly directly, which
 * answers bad input with nullopt instead of throwing. The constants are initialised in the order
 * they stand, and some are built from earlier ones.
 */
#include <gtest/gtest.h>

#include <QStringEncoder>

#include "parsers/shared/import_error.h"
#include "parsers/shared/xml_text_encoding.h"
#include "parsers/parsers_fixture.h"

namespace idealoom {
namespace {

// Opens the refusal messages, so the expected messages below repeat it word for word.
const QString what = QStringLiteral("The .mm file");

// encode() gives a lazy result that still needs the encoder; converting it to the returned
// QByteArray runs the encoding while the encoder is alive. No byte order mark is written by
// default, so cases that need one prepend it.
QByteArray encoded(const QString& text, const char* encoding) {
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

const QString russian = QStringLiteral("<map><node TEXT=\"Планы на год: работа, дом и семья\"/></map>");
// The dash, the quotation marks and the euro sign lie between 0x80 and 0x9F in Windows-1252, where
// ISO-8859-1 has control characters, so this text tells the two apart.
const QString german = QStringLiteral("<map><node TEXT=\"Größere Pläne – „Café“ für 30 €\"/></map>");

struct ReadCase {
    const char* name;
    QByteArray bytes;
    QString text;                      // what the reader sees
    // Left empty, it demands that no encoding was assumed.
    std::optional<QString> assumed{};  // the encoding reported as assumed
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class XmlTextReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(XmlTextReadTest, ReadsTheTextInTheEncodingItIsWrittenIn) {
    const ReadCase& c = GetParam();
    const XmlText read = decodeXmlText(c.bytes, what);
    EXPECT_EQ(read.text, c.text);
    EXPECT_EQ(read.assumedEncoding, c.assumed);
}

const QString latinDeclared = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><map><node TEXT=\"Noël\"/></map>");
// Single quotes and a space before the end are legal in a declaration, so the search for the
// encoding must cope with both.
const QString cyrillicDeclared = QStringLiteral("<?xml version='1.0' encoding='windows-1251' ?>") + russian;
const QString utf16Declared = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + russian;

// The expected text loses the byte order mark but keeps the declaration.
INSTANTIATE_TEST_SUITE_P(
    Encodings, XmlTextReadTest,
    ::testing::Values(
        ReadCase{"Utf8WithoutDeclaration", russian.toUtf8(), russian},
        ReadCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF" + russian.toUtf8(), russian},
        ReadCase{"Utf16LittleEndianByteOrderMark", encoded(utf16Declared, "UTF-16LE").prepend("\xFF\xFE"), utf16Declared},
        ReadCase{"Utf16BigEndianByteOrderMark", encoded(utf16Declared, "UTF-16BE").prepend("\xFE\xFF"), utf16Declared},
        ReadCase{"Utf16WithoutByteOrderMark", encoded(utf16Declared, "UTF-16LE"), utf16Declared},
        ReadCase{"DeclaredLatin1", encoded(latinDeclared, "ISO-8859-1"), latinDeclared},
        ReadCase{"DeclaredWindows1251", encoded(cyrillicDeclared, "windows-1251"), cyrillicDeclared},
        ReadCase{"UndeclaredWindows1251IsDetected", encoded(russian, "windows-1251"), russian,
                 QStringLiteral("Windows-1251")},
        ReadCase{"UndeclaredWindows1252IsDetected", encoded(german, "windows-1252"), german,
                 QStringLiteral("Windows-1252")}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    QByteArray bytes;
    QString message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class XmlTextRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(XmlTextRefusalTest, RefusesWhatNoEncodingReadsCleanly) {
    const RefusalCase& c = GetParam();
    try {
        decodeXmlText(c.bytes, what);
        // FAIL returns from the test, so bytes that were read after all cannot pass.
        FAIL() << "read";
    } catch (const ImportError& e) {
        EXPECT_EQ(e.kind(), ImportError::Kind::malformedText);
        EXPECT_EQ(e.message(), c.message);
    }
}

const QString noOtherEncoding =
    QStringLiteral("The .mm file is not valid UTF-8 text, and no other encoding reads it cleanly");

// QByteArray stops at the first zero byte unless given a length, hence the 7 for the cut UTF-16:
// two bytes of mark, two each for "<" and "m", and one lone half of "a".
INSTANTIATE_TEST_SUITE_P(
    Encodings, XmlTextRefusalTest,
    ::testing::Values(
        // Bytes that Windows-1252, the detector's guess for them, leaves undefined.
        RefusalCase{"UndefinedInTheDetectedCodePage", QByteArray("<map><node TEXT=\"\x81\x8d\x8f\x90\x9d\"/></map>"),
                    noOtherEncoding},
        RefusalCase{"ControlCharactersAfterDetection", QByteArray("<map><node TEXT=\"\x01\x02\xe9\x03\"/></map>"),
                    noOtherEncoding},
        RefusalCase{"DeclaredUtf8ThatIsNot", QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><map TEXT=\"\xe9\"/>"),
                    QStringLiteral("The .mm file is not valid UTF-8 text")},
        RefusalCase{"DeclaredEncodingThatDoesNotFit",
                    QByteArray("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><map TEXT=\"\x81\"/>"),
                    QStringLiteral("The .mm file is not valid Shift_JIS text")},
        RefusalCase{"DeclaredEncodingNobodyKnows", QByteArray("<?xml version=\"1.0\" encoding=\"klingon-8\"?><map/>"),
                    QStringLiteral("The .mm file is written in the encoding klingon-8, which cannot be read")},
        RefusalCase{"TruncatedUtf16", QByteArray("\xFF\xFE<\0m\0a", 7), QStringLiteral("The .mm file is not valid UTF-16 text")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlTextEncodingTest, StrictDecodingRefusesUndefinedAndCutSequences) {
    EXPECT_EQ(decodeStrictly("\xcf\xf0\xe8", "WINDOWS-1251"), QStringLiteral("При"));
    // 0x98 is the one byte Windows-1251 leaves undefined.
    EXPECT_EQ(decodeStrictly("\x98", "WINDOWS-1251"), std::nullopt);
    EXPECT_EQ(decodeStrictly("\x82\xa0", "SHIFT_JIS"), QStringLiteral("あ"));
    // A lead byte without its second byte must fail, not be dropped.
    EXPECT_EQ(decodeStrictly("\x82", "SHIFT_JIS"), std::nullopt);
    EXPECT_EQ(decodeStrictly("abc", "NO-SUCH-ENCODING"), std::nullopt);
    // Empty input is a success with empty text, distinct from nullopt.
    EXPECT_EQ(decodeStrictly("", "WINDOWS-1252"), QString());
    // Longer than one conversion round.
    const QString many = QString(QStringLiteral("Ж")).repeated(100000);
    EXPECT_EQ(decodeStrictly(encoded(many, "windows-1251"), "WINDOWS-1251"), many);
}

}  // namespace
}  // namespace idealoom
