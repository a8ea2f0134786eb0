/*
 * Checks the XML tree: XmlDocument::parse builds it from text or throws, the lookups walk it, and
 * writeXml turns an element back into text. The second argument of parse is the name that opens
 * its error messages. Tests that need just the common part of an error go through parseError,
 * while those that ask about mismatched tags catch XmlSyntaxError themselves.
 */
#include <gtest/gtest.h>

#include "parsers/shared/xml_tree.h"
#include "parsers/parsers_fixture.h"

namespace idealoom {
namespace {

// A depth of 2 gives <a><a></a></a>; the depth counts the root as level one.
QString nested(int depth) {
    return QString(QStringLiteral("<a>")).repeated(depth) + QString(QStringLiteral("</a>")).repeated(depth);
}

ImportError parseError(const QString& text) {
    try {
        XmlDocument::parse(text, QStringLiteral("test.xml"));
    } catch (const ImportError& e) {
        return e;
    }
    // Thrown outside the try block, so a text that parses without error makes the calling test
    // fail.
    throw std::logic_error("parsed");
}

TEST(XmlDocumentBoundsTest, AcceptsTenThousandLevelsAndRefusesOneMore) {
    const XmlDocument deep = XmlDocument::parse(nested(XmlDocument::maxDepth), QStringLiteral("test.xml"));
    EXPECT_EQ(deep.elements().size(), static_cast<std::size_t>(XmlDocument::maxDepth));
    // The innermost element is written as <a/>, 4 characters, and each of the others takes 3 + 4 =
    // 7. That makes 7 * (n - 1) + 4 = 7n - 3, or 69997 for 10000 levels.
    EXPECT_EQ(writeXml(deep.root()).size(), 7 * XmlDocument::maxDepth - 3);

    const ImportError error = parseError(nested(XmlDocument::maxDepth + 1));
    EXPECT_EQ(error.kind(), ImportError::Kind::tooLarge);
    EXPECT_EQ(error.message(), QStringLiteral("test.xml nests elements deeper than 10000 levels"));
}

// An internal entity, an external subset and an external entity all get the same message, so the
// declaration itself is refused, whatever it contains.
TEST(XmlDocumentBoundsTest, RefusesEveryDocumentTypeDeclaration) {
    for (const QString& text :
         {QStringLiteral("<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>"),
          QStringLiteral("<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>"),
          QStringLiteral("<!DOCTYPE a [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]><a>&ext;</a>")}) {
        const ImportError error = parseError(text);
        EXPECT_EQ(error.message(), QStringLiteral("test.xml has a document type declaration (DTD), which is not accepted"))
            << text.toStdString();
    }
}

TEST(XmlDocumentTest, ResolvesHtmlEntitiesButNotUnknownOnes) {
    const XmlDocument document =
        XmlDocument::parse(QStringLiteral("<a t=\"x&nbsp;y\">&eacute;t&eacute;&amp;&hellip;</a>"), QStringLiteral("t"));
    EXPECT_EQ(document.root().innerText(), QStringLiteral("été&…"));
    // The no-break space must survive as U+00A0 and not turn into a plain space.
    EXPECT_EQ(document.root().attributeOr(u"t"), QStringLiteral("x\u00A0y"));

    const ImportError error = parseError(QStringLiteral("<a>&notanentity;</a>"));
    // The text up to and including the semicolon is 3 + 13 = 16 characters, which gives the
    // column.
    EXPECT_EQ(error.message(),
              QStringLiteral("test.xml is not well-formed XML (line 1, column 16): Entity 'notanentity' not declared."));
}

TEST(XmlDocumentTest, SyntaxErrorsCarryLineColumnAndWhetherTagsMismatch) {
    try {
        XmlDocument::parse(QStringLiteral("<a>\n<b>x</c></a>"), QStringLiteral("test.xml"));
        FAIL();
    } catch (const XmlSyntaxError& e) {
        EXPECT_TRUE(e.tagMismatch());
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("test.xml is not well-formed XML (line 2,"))) << e.what();
    }
    try {
        XmlDocument::parse(QStringLiteral("<a>&#x0;</a>"), QStringLiteral("test.xml"));
        FAIL();
    } catch (const XmlSyntaxError& e) {
        // A reference to character zero is malformed, but no tags are at odds.
        EXPECT_FALSE(e.tagMismatch());
        EXPECT_EQ(e.message(), QStringLiteral("test.xml is not well-formed XML (line 1, column 8): Invalid character reference."));
    }
    // Empty text is an error, not an empty document.
    EXPECT_EQ(parseError(QString()).kind(), ImportError::Kind::malformedXml);
}

TEST(XmlDocumentTest, LooksUpChildrenByLocalNameAndListsByNameAsWritten) {
    const XmlDocument document = XmlDocument::parse(
        QStringLiteral("<r xmlns:x=\"u\"><x:t id=\"1\"/><t id=\"2\"/><t id=\"3\"><s><t id=\"4\"/></s></t></r>"),
        QStringLiteral("t"));
    const XmlElement& root = document.root();
    ASSERT_NE(root.child(u"t"), nullptr);
    // child() ignores the prefix and takes the first match, here x:t.
    EXPECT_EQ(root.child(u"t")->attributeOr(u"id"), QStringLiteral("1"));
    // children() compares the name as written, so x:t does not count and the ids 2 and 3 remain.
    EXPECT_EQ(root.children(u"t").size(), 2u);
    EXPECT_EQ(root.descendants(u"t").size(), 3u);
    // Descendants come in document order, so the nested one is last.
    EXPECT_EQ(root.descendants(u"t").back()->attributeOr(u"id"), QStringLiteral("4"));
    EXPECT_EQ(root.attribute(u"missing"), nullptr);
}

TEST(WriteXmlTest, WritesACanonicalFormOfTheElement) {
    const XmlDocument document = XmlDocument::parse(
        QStringLiteral("<notes><xhtml:html a='1 &quot;q&quot;' b=\"&lt;\">"
                       "<p>A &amp; B<![CDATA[ <c> ]]></p><br></br><!--k--><?pi data?></xhtml:html></notes>"),
        QStringLiteral("t"));
    // Quotes around attributes become double, CDATA becomes escaped text, and an empty pair of
    // tags becomes one tag, while the comment and the processing instruction stay. The xhtml
    // prefix is never declared, so parse must accept an unbound prefix.
    EXPECT_EQ(writeXml(*document.root().child(u"html")),
              QStringLiteral("<xhtml:html a=\"1 &quot;q&quot;\" b=\"&lt;\"><p>A &amp; B &lt;c&gt; </p><br/>"
                             "<!--k--><?pi data?></xhtml:html>"));
}

}  // namespace
}  // namespace idealoom
