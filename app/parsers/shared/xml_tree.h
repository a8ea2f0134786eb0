#pragma once

#include <QString>
#include <QStringView>
#include <QXmlStreamReader>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "parsers/shared/import_error.h"
#include "parsers/shared/reading_stop.h"

namespace idealoom {

class XmlElement;

// Whether two names are the same. Names are short and compared very often: a loop inline is
// faster than a call into Qt's general compare.
inline bool sameXmlName(QStringView a, QStringView b) {
    if (a.size() != b.size())
        return false;
    const char16_t* x = a.utf16();
    const char16_t* y = b.utf16();
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (x[i] != y[i])
            return false;
    }
    return true;
}

struct XmlAttribute {
    QString name;  // as written, prefix included
    QString value;
};

// One piece of an element's content, in document order.
struct XmlContent {
    enum class Kind { element, text, comment, instruction };
    Kind kind;
    const XmlElement* element = nullptr;  // for Kind::element
    QString text;                         // text (CDATA merged in), comment, or instruction data
    QString target;                       // instruction target
};

// A read-only element of an XmlDocument. Names are kept as written; namespaces are not resolved,
// so "xhtml:html" has the local name "html" whatever the prefix stands for.
class XmlElement {
public:
    const QString& name() const { return name_; }
    const QString& localName() const { return localName_; }
    const std::vector<XmlAttribute>& attributes() const { return attributes_; }
    const std::vector<XmlContent>& content() const { return content_; }

    // The value of the attribute with exactly this name, or null.
    const QString* attribute(QStringView name) const;
    QString attributeOr(QStringView name, const QString& fallback = {}) const;
    // The first child element with this local name, whatever its prefix, or null.
    const XmlElement* child(QStringView localName) const;
    // The child elements whose name, as written, is `name`, in order.
    std::vector<const XmlElement*> children(QStringView name) const;
    // The same, each handed to `visit` in order.
    template <typename Visit>
    void forEachChild(QStringView name, Visit visit) const {
        for (const XmlContent& c : content_) {
            if (c.kind == XmlContent::Kind::element && sameXmlName(c.element->name_, name))
                visit(*c.element);
        }
    }
    // Every element below this one (not itself) whose name, as written, is `name`, in document order.
    std::vector<const XmlElement*> descendants(QStringView name) const;
    // All text and CDATA below, joined in document order without separators.
    QString innerText() const;

private:
    friend class XmlDocument;
    friend class XmlDocumentBuilder;

    QString name_;
    QString localName_;
    std::vector<XmlAttribute> attributes_;
    std::vector<XmlContent> content_;
    const std::deque<XmlElement>* arena_ = nullptr;
    std::size_t index_ = 0;    // place in the arena, which is document order
    std::size_t endIndex_ = 0; // one past the last descendant
};

struct XmlTokenAttribute {
    QStringView name;
    QStringView value;
};

// One token of XML text as QXmlStreamReader reports it without namespace processing, whoever read
// it; the views last until the next token is read.
struct XmlToken {
    QXmlStreamReader::TokenType type = QXmlStreamReader::NoToken;
    QStringView name;       // an element's name as written; an instruction's target
    QStringView localName;  // an element's name without its prefix
    QStringView text;       // characters (CDATA included), a comment, an instruction's data
    std::span<const XmlTokenAttribute> attributes;
};

// The tokens of a QXmlStreamReader as XmlTokens.
class XmlReaderTokens {
public:
    explicit XmlReaderTokens(QXmlStreamReader& reader) : reader_(reader) {}
    bool atEnd() const { return reader_.atEnd(); }
    const XmlToken& next();

private:
    QXmlStreamReader& reader_;
    QXmlStreamAttributes attributes_;
    std::vector<XmlTokenAttribute> views_;
    XmlToken token_;
};

// Thrown for text that is not well-formed XML; the message carries the line and column.
class XmlSyntaxError : public ImportError {
public:
    XmlSyntaxError(const QString& message, bool tagMismatch)
        : ImportError(Kind::malformedXml, message), tagMismatch_(tagMismatch) {}
    // An end tag that does not match the open element.
    bool tagMismatch() const noexcept { return tagMismatch_; }

private:
    bool tagMismatch_;
};

// A small tree of one XML document, read with QXmlStreamReader under the bounds that outside
// input needs: no DTD (so no entity declarations and nothing external), at most maxDepth nested
// elements, and HTML's named character entities resolved from a fixed table. The elements live in
// one arena, so neither building, walking nor destroying a deep tree recurses.
class XmlDocument {
public:
    static constexpr int maxDepth = 10000;

    // `what` names the text in messages ("content.xml", "the .mm file"). Throws XmlSyntaxError,
    // or ImportError (tooLarge, malformedXml) for a document beyond the bounds.
    static XmlDocument parse(QStringView text, const QString& what);
    // The refusal of a document type declaration in `what`, for every reader of outside XML.
    [[noreturn]] static void refuseDocumentType(const QString& what);

    XmlDocument(XmlDocument&&) noexcept = default;
    XmlDocument& operator=(XmlDocument&&) noexcept = default;

    const XmlElement& root() const { return elements_->front(); }
    // Every element, in document order (each before its children).
    const std::deque<XmlElement>& elements() const { return *elements_; }

private:
    friend class XmlDocumentBuilder;
    XmlDocument() = default;

    // Behind a pointer so that the elements' arena stays where they point when a document moves.
    std::unique_ptr<std::deque<XmlElement>> elements_;
};

// Builds XmlDocuments from the tokens of an XML reader, for readers that keep only some
// elements of a large file at a time. Every document begun with begin() holds the element that
// starts there and what is inside it; a token that the caller takes for itself (an element it
// reads on its own) simply is not handed over. One builder serves many documents in turn and
// shares the names and blanks that repeat across them.
class XmlDocumentBuilder {
public:
    XmlDocumentBuilder();
    ~XmlDocumentBuilder();
    XmlDocumentBuilder(const XmlDocumentBuilder&) = delete;
    XmlDocumentBuilder& operator=(const XmlDocumentBuilder&) = delete;

    // A fresh document whose root is the element that the token starts.
    void begin(const XmlToken& token);
    // The token, into the document begun last.
    void add(const XmlToken& token);
    // Elements open in the document begun last; 0 once its root has ended.
    std::size_t depth() const;
    // The document begun last, finished; the one begun before it becomes the current one again.
    XmlDocument finish();
    // Documents begun and not finished.
    std::size_t open() const;
    // The root element of the document begun last.
    const XmlElement& root() const;
    // A finished document no longer needed: its memory serves a later one.
    void recycle(XmlDocument&& document);

private:
    struct Texts;
    struct Building;
    struct Spare;
    std::unique_ptr<Texts> texts_;
    std::unique_ptr<Spare> spare_;
    std::vector<Building> building_;
};

// Hands every token of either reader (XmlScanner or XmlReaderTokens) to `visit`, with the bounds
// that every reader of outside XML keeps: a DTD is refused, `tooDeep` throws for an element
// beyond XmlDocument::maxDepth, and a stop request ends a long reading.
template <typename Tokens, typename TooDeep, typename Visit>
void walkXmlTokens(Tokens& tokens, const QString& what, TooDeep tooDeep, Visit visit) {
    std::size_t depth = 0;
    std::size_t count = 0;
    while (!tokens.atEnd()) {
        if ((++count & 0xfff) == 0)
            ReadingStop::throwIfRequested();
        const XmlToken& token = tokens.next();
        switch (token.type) {
            case QXmlStreamReader::DTD:
                XmlDocument::refuseDocumentType(what);
            case QXmlStreamReader::StartElement:
                if (depth >= static_cast<std::size_t>(XmlDocument::maxDepth))
                    tooDeep();
                ++depth;
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            default:
                break;
        }
        visit(token);
    }
}

// What every reader of outside XML sets on its QXmlStreamReader: HTML's named entities from the
// fixed table (the resolver must outlive the reader), no namespace processing.
void boundXmlReader(QXmlStreamReader& reader, QXmlStreamEntityResolver& resolver);
std::unique_ptr<QXmlStreamEntityResolver> htmlEntityResolver();
// The reader's error, or `problem` in its place, at the reader's line and column (or at `column`
// of that line, for a reader that was given a changed text).
XmlSyntaxError xmlSyntaxError(const QXmlStreamReader& reader, const QString& what,
                              const QString& problem = {}, std::optional<qint64> column = std::nullopt);

// The element written back as XML text, its own tags included: attributes in their order with
// double quotes, text escaped, CDATA written as text, empty elements as "<name/>".
QString writeXml(const XmlElement& element);
// The same, ended once it is longer than `atMost` (for a text that will be cut to that length).
QString writeXml(const XmlElement& element, qsizetype atMost);

}  // namespace idealoom
