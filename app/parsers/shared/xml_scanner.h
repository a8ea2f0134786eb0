#pragma once

#include <QString>
#include <QStringView>
#include <vector>

#include "parsers/shared/xml_tree.h"

namespace idealoom {

// Reads the tokens of XML text as QXmlStreamReader does with the settings of boundXmlReader(),
// several times faster, but only for the plain XML that mind-map files are made of. Whatever it
// does not read exactly as QXmlStreamReader would (a syntax error, a document type, a carriage
// return, an entity that is not a single plain character, ...) it leaves to that reader: next()
// throws Unsure, and the caller reads the whole text again with QXmlStreamReader, which also gives
// the error and where it is. So it never accepts a text that QXmlStreamReader refuses.
class XmlScanner {
public:
    struct Unsure {};

    explicit XmlScanner(QStringView text);

    bool atEnd() const { return done_; }
    // The next token: StartElement, EndElement, Characters, Comment, ProcessingInstruction, and
    // EndDocument once the whole text is read. Its views last until the next call.
    const XmlToken& next();

private:
    void readMarkup();
    void readText();
    void readStartTag();
    void readEndTag();
    void readComment();
    void readCdata();
    void readInstruction();
    void readDeclaration();
    QStringView readName();
    // Appends the character the reference at pos_ stands for and moves past it.
    void appendReference(QString& out);
    bool skipSpace();
    // Past the `=` of an attribute and its opening quote, which it gives.
    char16_t readEqualsAndQuote();
    [[noreturn]] static void unsure();

    const char16_t* const begin_;
    const char16_t* const end_;
    const char16_t* pos_;
    XmlToken token_;
    std::vector<QStringView> open_;
    bool rootSeen_ = false;
    bool pendingEnd_ = false;
    bool done_ = false;
    QString text_;
    QString values_;
    struct AttributeSpan {
        QStringView name;
        QStringView inText;              // the value where it needs no change
        qsizetype start = -1, size = 0;  // otherwise its place in values_
    };
    std::vector<AttributeSpan> spans_;
    std::vector<XmlTokenAttribute> attributes_;
};

}  // namespace idealoom
