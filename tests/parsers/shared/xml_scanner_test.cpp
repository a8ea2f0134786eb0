/*
 * Checks that XmlScanner does not read a text differently from QXmlStreamReader. Both run over the
 * same text, and TokenLines writes their tokens as plain lines, so that the results compare as
 * lists of strings. The scanner may give up by throwing Unsure, which counts as no answer and not
 * as a mistake; what it does read must match. Further checks cover the scanner that gives memory
 * back as it goes and the one that drops references to forbidden characters. The inputs are named
 * cases, documents damaged at random from fixed seeds, and map files from the shared test data.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <random>
#include <variant>

#include "parsers/parsers_fixture.h"
#include "parsers/shared/xml_scanner.h"
#include "parsers/shared/xml_text_encoding.h"
#include "parsers/shared/xml_tree.h"
#include "support/shared_test_data.h"

namespace idealoom {
namespace {

// The tokens that a document is built from, one line each, text runs merged as the document
// builder merges them and the white space outside the document element left out (no one keeps it).
using Tokens = std::vector<QString>;

// Turns tokens into lines whose first character tells their kind: an angle bracket for tags, an
// exclamation mark for comments, a question mark for instructions and a double quote for text. One
// object serves one document, since the depth and the last line carry over from token to token.
class TokenLines {
public:
    void add(const XmlToken& token) {
        switch (token.type) {
            case QXmlStreamReader::StartElement: {
                // The two-argument arg() fills both places in one pass, so a %1 or %2 inside a
                // name or value is not taken for a placeholder.
                QString line = QStringLiteral("<%1|%2").arg(token.name, token.localName);
                // Attributes are listed in the order they come, so a scanner that reordered them
                // would fail the comparison.
                for (const XmlTokenAttribute& a : token.attributes)
                    line += QStringLiteral(" %1=%2;").arg(a.name, a.value);
                push(line);
                ++depth_;
                break;
            }
            case QXmlStreamReader::EndElement:
                push(QStringLiteral("</%1|%2").arg(token.name, token.localName));
                --depth_;
                break;
            case QXmlStreamReader::Characters:
                if (depth_ == 0)
                    break;
                // One text may arrive as several tokens, for instance around a CDATA section.
                // Joining them makes the text x and a CDATA section w the single line "xw, however
                // it was cut; a tag, comment or instruction in between starts a new line.
                if (!lines_.empty() && lines_.back().startsWith(u'"'))
                    lines_.back() += token.text;
                else
                    push(u'"' + token.text.toString());
                break;
            case QXmlStreamReader::Comment:
                push(u'!' + token.text.toString());
                break;
            case QXmlStreamReader::ProcessingInstruction:
                push(QStringLiteral("?%1|%2").arg(token.name, token.text));
                break;
            // Other tokens, such as the start and end of the document, leave no line, so the XML
            // declaration is not part of the comparison.
            default:
                break;
        }
    }
    // Empties the object, so it is called once, after the last token.
    Tokens take() { return std::move(lines_); }

private:
    void push(QString line) { lines_.push_back(std::move(line)); }
    Tokens lines_;
    // Number of elements open at this point. Text is kept only while it is above 0; comments and
    // instructions are kept at any depth.
    int depth_ = 0;
};

// A type of its own for a refusal, so that the variant tells it from a list of tokens and can
// carry the reason into the failure message.
struct ReaderError {
    QString message;
};

// What QXmlStreamReader, set up as every reader of outside XML is, reads.
std::variant<Tokens, ReaderError> readerTokens(const QString& text) {
    QXmlStreamReader reader(text);
    // Held in a local for as long as tokens are read, because the call below is handed only a
    // reference to it.
    const std::unique_ptr<QXmlStreamEntityResolver> resolver = htmlEntityResolver();
    boundXmlReader(reader, *resolver);
    XmlReaderTokens tokens(reader);
    TokenLines lines;
    bool rooted = false;
    while (!tokens.atEnd()) {
        const XmlToken& token = tokens.next();
        // A document type counts as a refusal even where QXmlStreamReader could read it, so a
        // scanner that accepted one would fail the comparison.
        if (token.type == QXmlStreamReader::DTD)
            return ReaderError{QStringLiteral("DTD")};
        rooted = rooted || token.type == QXmlStreamReader::StartElement;
        lines.add(token);
    }
    // Asked after the loop. Lines gathered before an error are thrown away, so a broken text does
    // not yield half a list.
    if (reader.hasError())
        return ReaderError{reader.errorString()};
    if (!rooted)
        return ReaderError{QStringLiteral("no root element")};
    return lines.take();
}

// What the scanner reads, or none where it leaves the text to QXmlStreamReader.
std::optional<Tokens> scannerTokens(const QString& text) {
    // The constructor stands inside the try along with the reading, so Unsure from either gives no
    // answer. Lines read before the throw are lost with it: a text is scanned whole or not at all.
    try {
        XmlScanner scanner(text);
        TokenLines lines;
        while (!scanner.atEnd()) lines.add(scanner.next());
        return lines.take();
    } catch (const XmlScanner::Unsure&) {
        return std::nullopt;
    }
}

// Where the scanner reads a text, QXmlStreamReader reads it without error and to the same tokens.
void expectScannerAgrees(const QString& text) {
    // The check goes one way: a scanner that gives up passes here. Callers that need it to read a
    // text must check that separately, as the named cases do with their flag and the random tests
    // with a count.
    const std::optional<Tokens> scanned = scannerTokens(text);
    if (!scanned)
        return;
    const std::variant<Tokens, ReaderError> read = readerTokens(text);
    if (const ReaderError* error = std::get_if<ReaderError>(&read)) {
        ADD_FAILURE() << "the scanner read what QXmlStreamReader refuses (" << error->message.toStdString()
                      << "): " << text.toStdString();
        // Without the return, std::get below would throw, as the variant holds no tokens.
        return;
    }
    EXPECT_EQ(*scanned, std::get<Tokens>(read)) << text.toStdString();
}

struct ScanCase {
    const char* name;
    QString text;
    bool scanned;  // whether the scanner reads it itself rather than leave it to QXmlStreamReader
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class XmlScannerTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(XmlScannerTest, ReadsWhatItReadsAsQXmlStreamReaderDoes) {
    const ScanCase& c = GetParam();
    // Checked apart from the agreement, because expectScannerAgrees is silent when the scanner
    // gives up. A form that the scanner used to read could otherwise slip over to QXmlStreamReader
    // without a failing test.
    EXPECT_EQ(scannerTokens(c.text).has_value(), c.scanned) << c.text.toStdString();
    expectScannerAgrees(c.text);
}

// The forms of real mind-map files are read by the scanner; anything else goes to the reader.
INSTANTIATE_TEST_SUITE_P(
    Texts, XmlScannerTest,
    ::testing::Values(
        ScanCase{"FreeplaneLikeMap",
                 QStringLiteral(
                     "<map version=\"freeplane 1.9.13\">\n<!--To view this file, download Freeplane-->\n"
                     "<node TEXT=\"Root &amp; more\" ID=\"ID_1\" CREATED=\"1700000000000\">"
                     "<font NAME=\"SansSerif\" SIZE=\"12\" BOLD=\"true\"/><icon BUILTIN=\"idea\"/>\n"
                     "<node TEXT=\"a&#xa;b\" POSITION=\"left\"><edge COLOR=\"#808080\"/></node>\n"
                     "</node>\n</map>\n"),
                 true},
        ScanCase{"Declaration", QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>"), true},
        ScanCase{"DeclarationWithSpacesAndStandalone",
                 QStringLiteral("<?xml version = '1.0'  encoding= \"bogus-name\" standalone=\"yes\" ?><a/>"),
                 true},
        ScanCase{"DeclarationOfAnotherVersion", QStringLiteral("<?xml version=\"1.1\"?><a/>"), false},
        ScanCase{"DeclarationInCapitals", QStringLiteral("<?XML version=\"1.0\"?><a/>"), false},
        ScanCase{"DeclarationNotAtTheStart", QStringLiteral(" <?xml version=\"1.0\"?><a/>"), false},
        ScanCase{"DeclarationWithStandaloneFirst",
                 QStringLiteral("<?xml version=\"1.0\" standalone=\"no\" encoding=\"UTF-8\"?><a/>"), false},
        ScanCase{
            "RichNote",
            QStringLiteral(
                "<richcontent TYPE=\"NOTE\"><html>\n  <head>\n\n  </head>\n  <body>\n    <p>\n"
                "      Note of <b>5</b> &lt;x&gt; &quot;q&quot; &apos;s&apos;&#160;&nbsp;&eacute;\n    </p>\n"
                "  </body>\n</html></richcontent>"),
            true},
        ScanCase{"WhiteSpaceInAttributeValues", QStringLiteral("<a x=\"1\n2\t3  4\" y='&#10;&#9;&#13;'/>"),
                 true},
        ScanCase{"QuotesInsideTheOtherQuotes", QStringLiteral("<a x='say \"hi\"' y=\"it's\"/>"), true},
        ScanCase{"GreaterThanInValueAndText", QStringLiteral("<a x=\">\">a > b</a>"), true},
        ScanCase{"PrefixedNames", QStringLiteral("<p:a q:b=\"1\" xmlns:p=\"urn:x\"><p:c/></p:a>"), true},
        ScanCase{"NamesWithDotsDashesDigits", QStringLiteral("<a-b.c_d1 _e=\"1\"/>"), true},
        ScanCase{"CdataAndText", QStringLiteral("<a>x<![CDATA[<y> & ]] z]]>w</a>"), true},
        ScanCase{
            "InstructionsAndComments",
            QStringLiteral("<?pi data?><!-- c --><a><?t  da ta ?><?e?><!----></a><!-- after --><?end x?>"),
            true},
        ScanCase{"SpaceBeforeTheEndOfTags", QStringLiteral("<a  b = \"1\" ></a >"), true},
        ScanCase{"TabAfterTheName", QStringLiteral("<a\tb=\"1\"/>"), true},
        ScanCase{"CharacterReferences", QStringLiteral("<a>&#65;&#065;&#x41;&#x1F600;&#xE9;&#xd7ff;</a>"),
                 true},
        ScanCase{"SupplementaryCharacters", QStringLiteral("<a t=\"\U0001F600\">\U0001F600 x</a>"), true},
        ScanCase{"NonAsciiText", QStringLiteral("<a t=\"Größe €\">Планы 計画</a>"), true},
        ScanCase{"DeepNesting",
                 QString(QStringLiteral("<a>")).repeated(200) + QString(QStringLiteral("</a>")).repeated(200),
                 true},
        ScanCase{"CarriageReturns", QStringLiteral("<a x=\"1\r\n2\">t\r\nu\rv</a>"), false},
        ScanCase{"CarriageReturnInAComment", QStringLiteral("<a><!--c\r\nd--></a>"), false},
        ScanCase{"EntityWhoseTextIsMarkup", QStringLiteral("<a>&lt;b&gt;</a>"), true},
        ScanCase{"UnknownEntity", QStringLiteral("<a>&unknown;</a>"), false},
        ScanCase{"EntityInCapitals", QStringLiteral("<a>&AMP;</a>"), false},
        ScanCase{"CapitalXInAReference", QStringLiteral("<a>&#X41;</a>"), false},
        ScanCase{"ReferenceToNul", QStringLiteral("<a>&#0;</a>"), false},
        ScanCase{"ReferenceToASurrogate", QStringLiteral("<a>&#xD800;</a>"), false},
        ScanCase{"ReferenceBeyondUnicode", QStringLiteral("<a>&#x110000;</a>"), false},
        ScanCase{"ReferenceWithoutSemicolon", QStringLiteral("<a>&#65 b</a>"), false},
        ScanCase{"BareAmpersand", QStringLiteral("<a>fish & chips</a>"), false},
        ScanCase{"EndOfCdataInText", QStringLiteral("<a>x]]>y</a>"), false},
        ScanCase{"DoubleDashInAComment", QStringLiteral("<a><!-- c -- d --></a>"), false},
        ScanCase{"CommentEndingInThreeDashes", QStringLiteral("<a><!-- c ---></a>"), false},
        ScanCase{"DocumentType", QStringLiteral("<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>"), false},
        ScanCase{"NoSpaceBetweenAttributes", QStringLiteral("<a b=\"1\"c=\"2\"/>"), false},
        ScanCase{"RepeatedAttribute", QStringLiteral("<a b=\"1\" b=\"2\"/>"), false},
        ScanCase{"UnquotedValue", QStringLiteral("<a b=1/>"), false},
        ScanCase{"LessThanInAValue", QStringLiteral("<a b=\"<\"/>"), false},
        ScanCase{"SpaceInsideAnEmptyTag", QStringLiteral("<a/ >"), false},
        ScanCase{"SpaceBeforeTheEndTagName", QStringLiteral("<a></ a>"), false},
        ScanCase{"MismatchedTags", QStringLiteral("<a><b></a></b>"), false},
        ScanCase{"UnclosedElement", QStringLiteral("<a><b></b>"), false},
        ScanCase{"TwoDocumentElements", QStringLiteral("<a/><b/>"), false},
        ScanCase{"TextAfterTheDocumentElement", QStringLiteral("<a/>x"), false},
        ScanCase{"TextBeforeTheDocumentElement", QStringLiteral("x<a/>"), false},
        ScanCase{"NothingButSpace", QStringLiteral("  \n "), false},
        ScanCase{"OnlyAComment", QStringLiteral("<!--x-->"), false}, ScanCase{"Empty", QString(), false},
        ScanCase{"NameStartingWithADigit", QStringLiteral("<1a/>"), false},
        ScanCase{"NonAsciiName", QStringLiteral("<größe/>"), false},
        ScanCase{"TwoColonsInAName", QStringLiteral("<a:b:c/>"), false},
        ScanCase{"InstructionNamedXml", QStringLiteral("<a><?xml x?></a>"), false},
        ScanCase{"ControlCharacter", QStringLiteral("<a>\u0001</a>"), false},
        ScanCase{"NonCharacter", QStringLiteral("<a>\uFFFE</a>"), false},
        ScanCase{"C1Control", QStringLiteral("<a>\u0085</a>"), false},
        ScanCase{"LoneSurrogate", QStringLiteral("<a>") + QChar(0xD800) + QStringLiteral("</a>"), false},
        ScanCase{"ByteOrderMarkCharacterFirst", QChar(0xFEFF) + QStringLiteral("<a/>"), false}),
    [](const ::testing::TestParamInfo<ScanCase>& caseInfo) { return std::string(caseInfo.param.name); });

// A large text of elements whose ends come long after their starts, each of another name.
QString textOfDistantEnds() {
    QString text = QStringLiteral("<map>");
    // Depth 5, for instance, opens n5 with an attribute whose value ends in 5, followed by 5000
    // letters, an empty element, a comment and a CDATA section. The 64 levels come to over 320,000
    // characters, and n0 is closed only after all of them.
    for (int depth = 0; depth < 64; ++depth)
        text += QStringLiteral("<n%1 a=\"v&amp;%1\">").arg(depth) + QString(u'x').repeated(5000) +
                QStringLiteral("<e/><!-- c --><![CDATA[d]]>");
    // Closed from the innermost outwards so that the tags match, each end tag after a short text
    // that holds an entity.
    for (int depth = 63; depth >= 0; --depth) text += QStringLiteral("t&lt;</n%1>").arg(depth);
    return text + QStringLiteral("</map>");
}

// Takes the text by value and moves it on, so the caller decides about sharing: a temporary
// reaches the scanner as the only owner of its characters, while a named string goes on sharing
// them with the caller's.
std::optional<Tokens> releasingScannerTokens(QString text, qsizetype step) {
    try {
        XmlScanner scanner(std::move(text), XmlScanner::ForbiddenReferences::refuse, step);
        TokenLines lines;
        while (!scanner.atEnd()) lines.add(scanner.next());
        return lines.take();
    } catch (const XmlScanner::Unsure&) {
        return std::nullopt;
    }
}

// The scanner that gives the text it has read back to the system reads the tokens that
// QXmlStreamReader reads, the names of elements that opened far behind included, whatever its step.
TEST(XmlScannerReleaseTest, ReadsAsQXmlStreamReaderWhileGivingBackWhatItRead) {
    const QString text = textOfDistantEnds();
    const std::variant<Tokens, ReaderError> read = readerTokens(text);
    // std::get in the loop needs tokens here, so a refused text ends the test at once.
    ASSERT_TRUE(std::holds_alternative<Tokens>(read));
    // The steps run from 1 to 1,048,576, which is more than the whole text, about 324,000
    // characters or 647,000 bytes.
    for (const qsizetype step : {qsizetype(1), qsizetype(2048), qsizetype(1) << 20}) {
        // A fresh copy: one the scanner alone holds.
        const std::optional<Tokens> scanned =
            releasingScannerTokens(QString(text.constData(), text.size()), step);
        ASSERT_TRUE(scanned) << step;
        EXPECT_EQ(*scanned, std::get<Tokens>(read)) << step;
    }
    // Unsure after much is given back, as the whole text makes it.
    const QString late = text + QStringLiteral("\r\n");
    // The carriage return comes after the end tag of map, and one such character is enough to make
    // the scanner give up.
    EXPECT_FALSE(releasingScannerTokens(QString(late.constData(), late.size()), 1));
}

TEST(XmlScannerReleaseTest, LeavesATextSharedWithAnotherStringWhole) {
    const QString text = textOfDistantEnds();
    const QString shared = text;
    // Built from the characters, so it has a buffer of its own. A plain assignment would share the
    // buffer of text, and the comparison below would hold even if those characters had been wiped.
    const QString before(text.constData(), text.size());
    ASSERT_TRUE(releasingScannerTokens(shared, 1));
    EXPECT_EQ(text, before);
}

// What the scanner that drops forbidden references reads, and how many it dropped; none where it
// leaves the text to QXmlStreamReader.
std::optional<std::pair<Tokens, int>> droppingScannerTokens(const QString& text) {
    try {
        XmlScanner scanner(text, XmlScanner::ForbiddenReferences::drop);
        TokenLines lines;
        while (!scanner.atEnd()) lines.add(scanner.next());
        // The count is taken after the last token, when every reference in the text has been
        // passed.
        return std::pair{lines.take(), scanner.droppedReferences()};
    } catch (const XmlScanner::Unsure&) {
        return std::nullopt;
    }
}

// The text with its forbidden references dropped reads in QXmlStreamReader as the dropping scanner
// reads the text itself, with as many references dropped.
void expectDroppingAgrees(const QString& text) {
    // A copy, since the call below edits its argument in place, and the untouched text is still
    // needed for the scanner and for finding the places again.
    QString dropped = text;
    const std::vector<DroppedReference> references = dropForbiddenCharacterReferences(dropped);
    const int count = static_cast<int>(references.size());
    // What is left must also hold for the scanner that refuses forbidden references.
    expectScannerAgrees(dropped);
    // The next check means something only where the rest reads without error: in a text broken
    // elsewhere, putting characters back proves nothing about the references.
    if (count > 0 && std::holds_alternative<Tokens>(readerTokens(dropped))) {
        // Each reference stood where a character may: an allowed one in its place reads too.
        std::vector<qsizetype> lineStarts{0};
        // Collects the line starts of the original text, with \r\n counted as one break and a lone
        // \r as a break of its own. References contain no line breaks, so line numbers are the
        // same before and after dropping.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n')))
                lineStarts.push_back(i + 1);
        }
        std::vector<std::pair<qsizetype, qsizetype>> places;
        qint64 line = 0;
        // Length of the references already passed on the same line. Reported columns count in the
        // text left, so two neighbours of 4 characters each both report column 8, and the second
        // is found at 8 + 4 = 12 in the original.
        qsizetype before = 0;
        for (const DroppedReference& reference : references) {
            // Lines count from 1, so the starting value 0 differs from the first reference's line,
            // and the sum begins afresh on each new line.
            if (reference.line != line)
                before = 0;
            line = reference.line;
            places.emplace_back(lineStarts[std::size_t(line - 1)] + reference.column + before,
                                reference.length);
            before += reference.length;
        }
        QString allowed = text;
        // Goes from the last to the first, because &#65; has 5 characters where &#0; has 4: a
        // replacement shifts what follows it but not the places still to be done.
        for (auto place = places.rbegin(); place != places.rend(); ++place)
            allowed.replace(place->first, place->second, QStringLiteral("&#65;"));
        EXPECT_TRUE(std::holds_alternative<Tokens>(readerTokens(allowed))) << allowed.toStdString();
    }
    const auto scanned = droppingScannerTokens(text);
    if (!scanned)
        return;
    // The reader gets the text without the references, since it takes a forbidden one in text or
    // in a value for an error.
    const std::variant<Tokens, ReaderError> read = readerTokens(dropped);
    if (const ReaderError* error = std::get_if<ReaderError>(&read)) {
        ADD_FAILURE()
            << "the dropping scanner read what QXmlStreamReader refuses once the references are gone ("
            << error->message.toStdString() << "): " << text.toStdString();
        return;
    }
    EXPECT_EQ(scanned->first, std::get<Tokens>(read)) << text.toStdString();
    // The scanner counts while it reads and dropForbiddenCharacterReferences in a pass of its own;
    // the tokens alone would not show a wrong count.
    EXPECT_EQ(scanned->second, count) << text.toStdString();
}

// The last two fields do not follow from each other: a reference in an end tag is taken out
// although the scanner leaves that text, and allowed references all stay in a text that it reads.
struct DropCase {
    const char* name;
    QString text;
    QString left;  // the text once the forbidden references are gone
    bool scanned;  // whether the dropping scanner reads it itself
};

void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.name;
}

class XmlForbiddenReferenceTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(XmlForbiddenReferenceTest, DropsThemWhereTheyStandForACharacter) {
    const DropCase& c = GetParam();
    QString text = c.text;
    // After this, text differs from c.text only if a reference was dropped; the last check of the
    // test relies on that.
    dropForbiddenCharacterReferences(text);
    EXPECT_EQ(text, c.left);
    EXPECT_EQ(droppingScannerTokens(c.text).has_value(), c.scanned);
    expectDroppingAgrees(c.text);
    // The scanner that refuses them leaves every such text to QXmlStreamReader.
    if (text != c.text) {
        EXPECT_FALSE(scannerTokens(c.text).has_value());
    }
}

// The reference of twenty nines, about 10 to the 20th, exceeds the largest 64-bit number, about
// 1.8 times 10 to the 19th. It must still count as beyond Unicode and not wrap round to an allowed
// character. The decimal 65534 is the non-character U+FFFE.
INSTANTIATE_TEST_SUITE_P(
    Texts, XmlForbiddenReferenceTest,
    ::testing::Values(
        DropCase{"InAnAttributeValue", QStringLiteral("<node TEXT=\"error in Action&#x0;\"/>"),
                 QStringLiteral("<node TEXT=\"error in Action\"/>"), true},
        DropCase{"InText", QStringLiteral("<a>x&#1;y&#x1F;z</a>"), QStringLiteral("<a>xyz</a>"), true},
        DropCase{"TheWholeText", QStringLiteral("<a>&#0;</a>"), QStringLiteral("<a></a>"), true},
        DropCase{"SurrogatesNonCharactersAndBeyondUnicode",
                 QStringLiteral("<a b='&#xD800;&#65534;'>&#xFFFF;&#x110000;&#99999999999999999999;</a>"),
                 QStringLiteral("<a b=''></a>"), false},
        DropCase{"AllowedReferencesStay", QStringLiteral("<a b=\"&#9;&#xA;\">&#65;&#xD7FF;&#x10FFFF;</a>"),
                 QStringLiteral("<a b=\"&#9;&#xA;\">&#65;&#xD7FF;&#x10FFFF;</a>"), true},
        DropCase{"CommentsCdataAndInstructionsKeepTheirText",
                 QStringLiteral("<a><!-- &#0; --><![CDATA[&#0;]]><?pi &#0;?>&#0;</a>"),
                 QStringLiteral("<a><!-- &#0; --><![CDATA[&#0;]]><?pi &#0;?></a>"), true},
        DropCase{"QuotedGreaterThanDoesNotEndTheTag", QStringLiteral("<a b=\">&#0;\" c='\"&#0;'>&#0;</a>"),
                 QStringLiteral("<a b=\">\" c='\"'></a>"), true},
        DropCase{"AcrossLinesAndAfterAnEmptyElement", QStringLiteral("<a>\n<b/>&#0;\n<c\nd=\"&#0;\"/></a>"),
                 QStringLiteral("<a>\n<b/>\n<c\nd=\"\"/></a>"), true},
        // Where a reference names no character it is a syntax error, and stays one.
        DropCase{"OutsideTheDocumentElement", QStringLiteral("&#0;<a/>&#0;"), QStringLiteral("&#0;<a/>&#0;"),
                 false},
        DropCase{"CapitalX", QStringLiteral("<a>&#X0;</a>"), QStringLiteral("<a>&#X0;</a>"), false},
        DropCase{"NoSemicolon", QStringLiteral("<a>&#0 </a>"), QStringLiteral("<a>&#0 </a>"), false},
        DropCase{"NoDigits", QStringLiteral("<a>&#;&#x;</a>"), QStringLiteral("<a>&#;&#x;</a>"), false},
        DropCase{"InAName", QStringLiteral("<a&#0;/>"), QStringLiteral("<a&#0;/>"), false},
        DropCase{"AfterADocumentType", QStringLiteral("<!DOCTYPE a><a>&#0;</a>"),
                 QStringLiteral("<!DOCTYPE a><a>&#0;</a>"), false},
        DropCase{"InAnEndTag", QStringLiteral("<a></a x=\"&#0;\">"), QStringLiteral("<a></a x=\"\">"),
                 false}),
    [](const ::testing::TestParamInfo<DropCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(XmlForbiddenReferenceTest, SaysWhereEachStoodInTheTextLeft) {
    QString text = QStringLiteral("<a>&#0;x\n  <b c=\"&#1;&#2;\">&#x3;</b></a>");
    const std::vector<DroppedReference> dropped = dropForbiddenCharacterReferences(text);
    ASSERT_EQ(dropped.size(), 4u);
    // Lines count from 1 and columns from 0, so the reference after the three characters of the
    // first tag stands at column 3.
    EXPECT_EQ(std::pair(dropped[0].line, dropped[0].column), std::pair(qint64(1), qint64(3)));
    EXPECT_EQ(std::pair(dropped[1].line, dropped[1].column), std::pair(qint64(2), qint64(8)));
    // The same place as the reference before it: with both gone, nothing lies between them.
    EXPECT_EQ(std::pair(dropped[2].line, dropped[2].column), std::pair(qint64(2), qint64(8)));
    // Two characters further on, for the closing quote and the angle bracket that remain in
    // between.
    EXPECT_EQ(std::pair(dropped[3].line, dropped[3].column), std::pair(qint64(2), qint64(10)));
    EXPECT_EQ(dropped[3].length, 5);
    // Column 11 of the second line of what is left is column 24 of the text as it was.
    EXPECT_EQ(columnBeforeDropping(dropped, 2, 11), 24);
    // 5 + 4 = 9: only references on the same line are added, just as 11 + 4 + 4 + 5 gives the 24
    // above.
    EXPECT_EQ(columnBeforeDropping(dropped, 1, 5), 9);
    EXPECT_EQ(columnBeforeDropping(dropped, 3, 5), 5);
}

// Damaged copies of a document that holds every form the scanner reads: wherever the scanner reads
// one itself, QXmlStreamReader reads it without error and to the same tokens.
TEST(XmlScannerDamageTest, NeverReadsADamagedTextOtherwiseThanQXmlStreamReader) {
    const QString original = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n<map version=\"1\">\n"
        "<node TEXT=\"R &amp; &#x41;\" ID='I_1' p:q=\"v\"><font NAME=\"S\" SIZE=\"12\"/>\n"
        "<richcontent TYPE=\"NOTE\"><html><body><p>N <b>5</b> "
        "&lt;&nbsp;&#160;\u00E9\U0001F600</p></body></html>"
        "</richcontent><![CDATA[x]]]><?pi d?><node TEXT=\"a\tb\"/></node>\n</map>\n");
    // Marks that begin, end or divide XML forms, along with white space, whole tags and two
    // characters that XML forbids outright.
    std::vector<QString> inserts;
    for (const char16_t* piece :
         {u"<",   u">",    u"/",    u"&",   u";",   u"\"",    u"'",  u"=",      u" ",
          u"!",   u"?",    u"-",    u"]",   u":",   u"#",     u"x",  u"\r",     u"\t",
          u"<a>", u"</a>", u"<!--", u"-->", u"]]>", u"&amp;", u"&#", u"\u0001", u"\uFFFF"})
        inserts.push_back(QString::fromUtf16(piece));
    // The fixed seed repeats the same damage in each run, so a text that failed once comes up
    // again.
    std::mt19937 random(1216);
    int scanned = 0;
    for (int round = 0; round < 4000; ++round) {
        QString text = original;
        // One to three damages, each applied to the result of the one before.
        const int damages = 1 + static_cast<int>(random() % 3);
        for (int d = 0; d < damages; ++d) {
            // The added 1 lets an insertion fall at the very end; a removal there takes nothing.
            const qsizetype at = static_cast<qsizetype>(random() % static_cast<unsigned>(text.size() + 1));
            switch (random() % 3) {
                case 0:
                    text.remove(at, 1 + static_cast<qsizetype>(random() % 3));
                    break;
                case 1:
                    text.insert(at, inserts[random() % inserts.size()]);
                    break;
                default:
                    // Copies up to 4 characters from elsewhere in the text, which can double a
                    // piece of a tag or a reference. The modulus cannot become zero, as three
                    // removals take at most 9 characters.
                    text.insert(
                        at,
                        text.mid(static_cast<qsizetype>(random() % static_cast<unsigned>(text.size())), 4));
                    break;
            }
        }
        // Counts the rounds that really compare something, since expectScannerAgrees passes
        // whenever the scanner gives up.
        scanned += scannerTokens(text) ? 1 : 0;
        expectScannerAgrees(text);
        // The expectations do not end the loop by themselves, so without this the same
        // disagreement could be reported in round after round.
        if (HasFailure())
            break;
    }
    // Damage inside text and values often leaves a document the scanner reads: the comparison above
    // must have met many of them.
    EXPECT_GT(scanned, 300);
}

// The same with forbidden references among the damage: the dropping scanner and QXmlStreamReader
// on the text without them still agree, and neither accepts more than that.
TEST(XmlScannerDamageTest, DroppingReferencesReadsADamagedTextAsQXmlStreamReaderDoes) {
    // Three references, &#0;, &#x1F; and &#3;, stand for characters and are dropped; &#1; in the
    // comment and &#2; in the CDATA section are plain text and stay. Damage can change this: a
    // comment end inserted before &#1; turns it into one to be dropped.
    const QString original = QStringLiteral(
        "<map version=\"1\">\n<node TEXT=\"R &#0; &amp; &#x41;\" ID='I_1'><!-- &#1; -->\n"
        "<richcontent TYPE=\"NOTE\"><html><body><p>N &#x1F;<b>5</b>&lt;</p></body></html>"
        "</richcontent><![CDATA[&#2;]]><node TEXT=\"a&#3;b\"/></node>\n</map>\n");
    std::vector<QString> inserts;
    for (const char16_t* piece :
         {u"<", u">", u"/", u"&",  u";",    u"\"",    u"'",     u"=",   u" ",    u"!",    u"-",
          u"]", u"#", u"x", u"\r", u"&#0;", u"&#x0;", u"&#65;", u"<a>", u"</a>", u"<!--", u"-->"})
        inserts.push_back(QString::fromUtf16(piece));
    std::mt19937 random(1218);
    int scanned = 0;
    for (int round = 0; round < 3000; ++round) {
        QString text = original;
        const int damages = 1 + static_cast<int>(random() % 3);
        for (int d = 0; d < damages; ++d) {
            const qsizetype at = static_cast<qsizetype>(random() % static_cast<unsigned>(text.size() + 1));
            if (random() % 2)
                text.remove(at, 1 + static_cast<qsizetype>(random() % 3));
            else
                text.insert(at, inserts[random() % inserts.size()]);
        }
        scanned += droppingScannerTokens(text) ? 1 : 0;
        expectDroppingAgrees(text);
        if (HasFailure())
            break;
    }
    // More than a tenth of the 3000 rounds must get as far as comparing tokens, or the test would
    // prove little.
    EXPECT_GT(scanned, 300);
}

// Maps written by other programs, whole and with a damage here and there.
TEST(XmlScannerRealFilesTest, ReadsEveryMapFileAsQXmlStreamReaderDoes) {
    // Comes first, since the folder below belongs to the shared test data.
    IDEALOOM_SKIP_WITHOUT_SHARED_TEST_DATA();
    const QDir folder(::idealoom::testing::sharedTestFile(QStringLiteral("imports/mm")));
    // Sorted by name because one generator runs on through all the files: in another order each
    // file would meet different damage, and a failure could not be repeated.
    const QStringList names = folder.entryList({QStringLiteral("*.mm")}, QDir::Files, QDir::Name);
    // An empty folder would otherwise pass with nothing compared.
    ASSERT_FALSE(names.isEmpty());
    std::mt19937 random(1217);
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = decodeXmlText(file.readAll(), name).text;
        expectScannerAgrees(text);
        for (int round = 0; round < 30; ++round) {
            // A new copy in each of the 30 rounds, so damage does not pile up and a failure points
            // to a single place.
            QString damaged = text;
            const qsizetype at = static_cast<qsizetype>(random() % static_cast<unsigned>(text.size()));
            if (random() % 2)
                damaged.remove(at, 1 + static_cast<qsizetype>(random() % 8));
            else
                damaged.insert(at,
                               QStringView(u"<>&;\"'/=!-]").mid(static_cast<qsizetype>(random() % 12), 1));
            expectScannerAgrees(damaged);
        }
        // Asked only after all rounds of a file, so its failures are reported together before the
        // test ends.
        if (HasFailure())
            break;
    }
}

}  // namespace
}  // namespace idealoom
