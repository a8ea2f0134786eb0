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

    // What a reference to a character that XML 1.0 forbids ("&#0;") does: QXmlStreamReader refuses
    // it; FreeMind wrote such references and Freeplane opens those files, so its reader drops them.
    enum class ForbiddenReferences { refuse, drop };

    explicit XmlScanner(QStringView text, ForbiddenReferences forbidden = ForbiddenReferences::refuse);

    // Takes the text and gives the memory of what it has read back to the system every
    // `releaseStep` characters, so that a large file's text is not held whole beside what is built
    // from it. After Unsure the text is lost: read it again from where it came from. A text shared
    // with another QString is kept whole.
    XmlScanner(QString text, ForbiddenReferences forbidden, qsizetype releaseStep);

    bool atEnd() const { return done_; }
    // The references dropped so far.
    int droppedReferences() const { return dropped_; }
    // The next token: StartElement, EndElement, Characters, Comment, ProcessingInstruction, and
    // EndDocument once the whole text is read. Its views last until the next call.
    const XmlToken& next();

private:
    void readMarkup();
    // False for a text that the dropped references left empty: no token, as the reader gives none.
    bool readText();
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
    void releaseRead();
    QStringView openName() const;
    void pushOpen(QStringView name);

    const QString owned_;
    const char16_t* const begin_;
    const char16_t* const end_;
    const char16_t* pos_;
    XmlToken token_;
    // The names of the open elements, copied: the text they stand in may be released.
    QString openNames_;
    std::vector<std::pair<qsizetype, qsizetype>> open_;
    const qsizetype releaseStep_ = 0;
    const char16_t* released_;
    bool rootSeen_ = false;
    bool pendingEnd_ = false;
    bool done_ = false;
    const bool dropForbidden_;
    int dropped_ = 0;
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

// Where a reference was dropped from a text, in the text that is left: its line (from 1) and the
// column (from 0) where it stood, and its length.
struct DroppedReference {
    qint64 line = 0;
    qint64 column = 0;
    qsizetype length = 0;
};

// Removes from the text every reference to a character that XML 1.0 forbids where it stands for a
// character: in the text inside the document element and in attribute values, not in comments,
// CDATA or instructions. QXmlStreamReader reads what is left as a scanner that drops them reads the
// text, so a text that needs the reader still reads alike. Nothing is touched from a document type
// declaration on, which every reader refuses anyway.
std::vector<DroppedReference> dropForbiddenCharacterReferences(QString& text);

// The column of the text before the references were dropped, for a place on `line` at `column`
// of the text that is left.
qint64 columnBeforeDropping(const std::vector<DroppedReference>& dropped, qint64 line, qint64 column);

}  // namespace idealoom
