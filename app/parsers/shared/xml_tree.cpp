/*
 * Builds the tree of an XML document from a stream of tokens, answers questions about it and
 * writes elements back as text. XmlDocument::parse() first reads with XmlScanner and, if that
 * gives up, reads the whole text again with QXmlStreamReader, which XmlReaderTokens makes look the
 * same. Either way the tokens pass through documentOf() to an XmlDocumentBuilder, which needs
 * begin() for the root, add() for what follows and finish() to hand the document over. The
 * elements of a document lie in one deque in the order of their start tags, and contents point
 * into it, so their addresses must not change.
 */
#include "parsers/shared/xml_tree.h"

#include <QCoreApplication>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>
#include <limits>

#include "parsers/shared/html_entities.h"
#include "parsers/shared/xml_scanner.h"

namespace idealoom {

namespace {

class HtmlEntityResolver : public QXmlStreamEntityResolver {
public:
    // An entity that HTML does not know gives an empty text, which QXmlStreamReader takes as
    // unresolved and reports as an error.
    QString resolveUndeclaredEntity(const QString& name) override { return htmlEntityText(name).value_or(QString()); }
};

void appendEscapedText(QString& out, QStringView text) {
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        // Escaped so that "]]>" never stands in the text, where XML forbids it.
        case u'>': out += QLatin1String("&gt;"); break;
        default: out += c;
        }
    }
}

void appendEscapedAttribute(QString& out, QStringView text) {
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        // A reader turns a raw tab or line break in an attribute value into a space; written as
        // references they survive being read again.
        case u'\t': out += QLatin1String("&#x9;"); break;
        case u'\n': out += QLatin1String("&#xA;"); break;
        case u'\r': out += QLatin1String("&#xD;"); break;
        default: out += c;
        }
    }
}

// Element and attribute names, and the white space between elements, repeat throughout a file:
// one shared copy of each keeps a large document's tree several times smaller. The last text seen
// of each length and ends is tried first, which finds a file's names in one compare.
class SharedTexts {
public:
    // A returned text shares its characters with the kept copy, as QString copies do. A hit in
    // `recent_` costs one compare, a miss a search through at most maxKept texts. Once that many
    // are kept, a new text is still returned correctly but gets a copy of its own each time.
    QString get(QStringView text) {
        const std::size_t slot = slotOf(text);
        if (const QString& last = recent_[slot]; sameXmlName(last, text))
            return last;
        for (const QString& known : known_) {
            if (sameXmlName(known, text)) {
                recent_[slot] = known;
                return known;
            }
        }
        QString made = text.toString();
        if (known_.size() < maxKept) {
            known_.push_back(made);
            recent_[slot] = made;
        }
        return made;
    }

private:
    static constexpr std::size_t maxKept = 256;
    static constexpr std::size_t slotCount = 64;

    // Only a hint where to look, since get() compares the whole text. "node" gives (4 * 31 + 110 *
    // 7 + 101) % 64 = 35, and so does "note": the two push each other out of the slot and are then
    // found in `known_`.
    static std::size_t slotOf(QStringView text) {
        // front() and back() need at least one character.
        if (text.isEmpty())
            return 0;
        return (static_cast<std::size_t>(text.size()) * 31 + text.front().unicode() * 7 +
                text.back().unicode()) %
               slotCount;
    }

    std::vector<QString> known_;
    std::array<QString, slotCount> recent_;
};

// `to` becomes a copy of `text`, in the memory it has where no one else shares it.
void assignText(QString& to, QStringView text) {
    // Writing into a shared string would first copy it, and growing it would allocate, so the old
    // memory is used only where neither happens.
    if (to.isDetached() && to.capacity() >= text.size()) {
        to.resize(text.size());
        std::copy(text.begin(), text.end(), to.data());
    } else {
        to = text.toString();
    }
}

// Counts Unicode spaces such as U+00A0 too, and an empty text. The answer decides only whether a
// text is shared, not whether it is kept.
bool isBlank(QStringView text) {
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// The reader has no error code of its own for a mismatch, so its message is compared. Both sides
// go through the same translation, which makes this work in any language, but it depends on Qt's
// exact wording.
bool isTagMismatch(const QXmlStreamReader& reader) {
    return reader.error() == QXmlStreamReader::NotWellFormedError &&
           reader.errorString() == QCoreApplication::translate("QXmlStream", "Opening and ending tag mismatch.");
}

}  // namespace

// The pointer leads into the element itself and is good only as long as the element's attributes
// are. Null means that the attribute is missing, not that it is empty.
const QString* XmlElement::attribute(QStringView name) const {
    for (const XmlAttribute& a : attributes_) {
        if (sameXmlName(a.name, name))
            return &a.value;
    }
    return nullptr;
}

// An attribute that is present but empty gives its empty value, not the fallback.
QString XmlElement::attributeOr(QStringView name, const QString& fallback) const {
    const QString* value = attribute(name);
    return value ? *value : fallback;
}

// Matches the local name, while children() and descendants() match the full name with its prefix.
const XmlElement* XmlElement::child(QStringView localName) const {
    for (const XmlContent& c : content_) {
        if (c.kind == XmlContent::Kind::element && sameXmlName(c.element->localName_, localName))
            return c.element;
    }
    return nullptr;
}

std::vector<const XmlElement*> XmlElement::children(QStringView name) const {
    std::vector<const XmlElement*> found;
    for (const XmlContent& c : content_) {
        if (c.kind == XmlContent::Kind::element && sameXmlName(c.element->name_, name))
            found.push_back(c.element);
    }
    return found;
}

std::vector<const XmlElement*> XmlElement::descendants(QStringView name) const {
    std::vector<const XmlElement*> found;
    // Elements are stored in the order of their start tags, so a subtree is one unbroken range. In
    // <a><b><c/></b><d/></a> the indices are 0 to 3; b has index_ 1 and endIndex_ 3, so only c at
    // 2 is looked at.
    for (std::size_t i = index_ + 1; i < endIndex_; ++i) {
        const XmlElement& e = (*arena_)[i];
        if (e.name_ == name)
            found.push_back(&e);
    }
    return found;
}

QString XmlElement::innerText() const {
    QString text;
    // Walks the content with an explicit stack: documents may nest ten thousand levels.
    std::vector<std::pair<const XmlElement*, std::size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [element, next] = stack.back();
        if (next == element->content_.size()) {
            stack.pop_back();
            continue;
        }
        // `next` moves on before anything is pushed: emplace_back() may move the stack, after
        // which `element` and `next` must not be used.
        const XmlContent& c = element->content_[next++];
        if (c.kind == XmlContent::Kind::text)
            text += c.text;
        else if (c.kind == XmlContent::Kind::element)
            stack.emplace_back(c.element, 0);
    }
    return text;
}

// Kept apart so that many different blanks cannot use up the places for names.
struct XmlDocumentBuilder::Texts {
    SharedTexts names;
    SharedTexts blanks;
};

// A recycled arena still holds the elements of an earlier document: they are overwritten in
// place, keeping their vectors' and texts' memory, and what is left over goes at finish().
struct XmlDocumentBuilder::Building {
    // A deque that grows at its end leaves its elements where they are, and moving the unique_ptr
    // does not move the deque. Both matter, since elements point to the arena and to each other.
    std::unique_ptr<std::deque<XmlElement>> arena;
    // The path from the root to the innermost element that has not ended.
    std::vector<XmlElement*> open;
    std::size_t used = 0;  // elements of this document in the arena
};

// Memory of finished documents for the next ones; recycle() and finish() each keep at most four.
struct XmlDocumentBuilder::Spare {
    std::vector<std::unique_ptr<std::deque<XmlElement>>> arenas;
    std::vector<std::vector<XmlElement*>> opens;
};

XmlDocumentBuilder::XmlDocumentBuilder()
    : texts_(std::make_unique<Texts>()), spare_(std::make_unique<Spare>()) {}

XmlDocumentBuilder::~XmlDocumentBuilder() = default;

// Starts a document inside the one being built, if there is one: until its finish(), add() reaches
// only the new one. The token must be the start of the root, which becomes element 0.
void XmlDocumentBuilder::begin(const XmlToken& token) {
    Building building;
    if (spare_->arenas.empty()) {
        building.arena = std::make_unique<std::deque<XmlElement>>();
    } else {
        building.arena = std::move(spare_->arenas.back());
        spare_->arenas.pop_back();
    }
    if (!spare_->opens.empty()) {
        building.open = std::move(spare_->opens.back());
        spare_->opens.pop_back();
    }
    building_.push_back(std::move(building));
    add(token);
}

// Takes the arena only while there is room for it; otherwise the document stays as it was. Once
// taken, the document is empty and pointers to its elements must no longer be used.
void XmlDocumentBuilder::recycle(XmlDocument&& document) {
    if (!document.elements_ || spare_->arenas.size() >= 4)
        return;
    spare_->arenas.push_back(std::move(document.elements_));
}

// Counts within the innermost document: 0 when none is being built and also when its root has
// ended.
std::size_t XmlDocumentBuilder::depth() const {
    return building_.empty() ? 0 : building_.back().open.size();
}

std::size_t XmlDocumentBuilder::open() const {
    return building_.size();
}

void XmlDocumentBuilder::add(const XmlToken& token) {
    if (building_.empty())
        return;
    Building& building = building_.back();
    std::deque<XmlElement>& arena = *building.arena;
    std::vector<XmlElement*>& open = building.open;
    SharedTexts& names = texts_->names;
    switch (token.type) {
        case QXmlStreamReader::StartElement: {
            // The root ended already: anything after it belongs to no document of this one.
            if (open.empty() && building.used != 0)
                break;
            // An element from an earlier document is used again where there is one, so every field
            // has to be set below.
            XmlElement& element = building.used < arena.size() ? arena[building.used] : arena.emplace_back();
            ++building.used;
            element.name_ = names.get(token.name);
            // Equal lengths mean that there is no prefix, so the one text serves for both.
            element.localName_ =
                token.localName.size() == token.name.size() ? element.name_ : names.get(token.localName);
            // Attributes that stay keep their strings, whose memory assignText() can then fill
            // again.
            element.attributes_.resize(token.attributes.size());
            for (std::size_t i = 0; i < token.attributes.size(); ++i) {
                XmlAttribute& attribute = element.attributes_[i];
                attribute.name = names.get(token.attributes[i].name);
                assignText(attribute.value, token.attributes[i].value);
            }
            element.content_.clear();
            element.arena_ = &arena;
            element.index_ = building.used - 1;
            // Until the end tag sets it, descendants() finds nothing in this element.
            element.endIndex_ = 0;
            if (!open.empty())
                open.back()->content_.push_back({XmlContent::Kind::element, &element, {}, {}});
            open.push_back(&element);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (open.empty())
                break;
            // `used` counts all the elements started so far, which is one past the last
            // descendant.
            open.back()->endIndex_ = building.used;
            open.pop_back();
            break;
        case QXmlStreamReader::Characters: {
            if (open.empty())
                break;
            std::vector<XmlContent>& content = open.back()->content_;
            // Neighbouring tokens become one piece of text, so "a<![CDATA[b]]>" gives a single
            // "ab". Appending to a blank from the shared store first makes a copy of it, so the
            // stored one does not change. Only blanks of up to 64 characters are looked up there;
            // longer ones and real text get their own copy.
            if (!content.empty() && content.back().kind == XmlContent::Kind::text)
                content.back().text += token.text;
            else if (token.text.size() <= 64 && isBlank(token.text))
                content.push_back({XmlContent::Kind::text, nullptr, texts_->blanks.get(token.text), {}});
            else
                content.push_back({XmlContent::Kind::text, nullptr, token.text.toString(), {}});
            break;
        }
        case QXmlStreamReader::Comment:
            if (!open.empty())
                open.back()->content_.push_back(
                    {XmlContent::Kind::comment, nullptr, token.text.toString(), {}});
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (!open.empty())
                open.back()->content_.push_back(
                    {XmlContent::Kind::instruction, nullptr, token.text.toString(), token.name.toString()});
            break;
        default:
            break;
    }
}

const XmlToken& XmlReaderTokens::next() {
    token_ = XmlToken{};
    token_.type = reader_.readNext();
    switch (token_.type) {
        case QXmlStreamReader::StartElement:
            // Held in a member because the views made below point into it; they last until the
            // next call replaces it.
            attributes_ = reader_.attributes();
            views_.clear();
            for (const QXmlStreamAttribute& a : attributes_) views_.push_back({a.qualifiedName(), a.value()});
            token_.attributes = views_;
            token_.name = reader_.qualifiedName();
            token_.localName = reader_.name();
            break;
        case QXmlStreamReader::EndElement:
            token_.name = reader_.qualifiedName();
            token_.localName = reader_.name();
            break;
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::Comment:
            token_.text = reader_.text();
            break;
        case QXmlStreamReader::ProcessingInstruction:
            token_.name = reader_.processingInstructionTarget();
            token_.text = reader_.processingInstructionData();
            break;
        // On an error only the type is filled in; parse() asks the reader about errors once the
        // walk is over.
        default:
            break;
    }
    return token_;
}

// Only for use between begin() and finish(): without a document being built there is no last entry
// to look at.
const XmlElement& XmlDocumentBuilder::root() const {
    return building_.back().arena->front();
}

void boundXmlReader(QXmlStreamReader& reader, QXmlStreamEntityResolver& resolver) {
    // The reader does not take ownership, so the resolver must live for as long as the reader
    // reads.
    reader.setEntityResolver(&resolver);
    // With namespaces on, a prefix that is not declared would be an error.
    reader.setNamespaceProcessing(false);
}

std::unique_ptr<QXmlStreamEntityResolver> htmlEntityResolver() {
    return std::make_unique<HtmlEntityResolver>();
}

// An empty `problem` stands for the reader's own message, and only then can the error be marked as
// a tag mismatch. `column` replaces the reader's column where the caller knows a better one.
XmlSyntaxError xmlSyntaxError(const QXmlStreamReader& reader, const QString& what, const QString& problem,
                              std::optional<qint64> column) {
    return XmlSyntaxError(QStringLiteral("%1 is not well-formed XML (line %2, column %3): %4")
                              .arg(what)
                              .arg(reader.lineNumber())
                              .arg(column.value_or(reader.columnNumber()))
                              .arg(problem.isEmpty() ? reader.errorString() : problem),
                          problem.isEmpty() && isTagMismatch(reader));
}

XmlDocument XmlDocumentBuilder::finish() {
    XmlDocument document;
    if (building_.empty())
        return document;
    std::deque<XmlElement>& arena = *building_.back().arena;
    // What a recycled arena still holds of its earlier document goes now: with 500 elements there
    // and 120 used, the last 380 are erased. Erasing at the end leaves the others in place.
    if (arena.size() > building_.back().used)
        arena.erase(arena.begin() + static_cast<std::ptrdiff_t>(building_.back().used), arena.end());
    document.elements_ = std::move(building_.back().arena);
    if (spare_->opens.size() < 4) {
        // These pointers lead into the arena just given away, so only the vector's memory is kept.
        building_.back().open.clear();
        spare_->opens.push_back(std::move(building_.back().open));
    }
    building_.pop_back();
    return document;
}

namespace {

// The document from the tokens of either reader. `tooDeep` throws for an element beyond maxDepth.
template <typename Tokens, typename TooDeep>
XmlDocument documentOf(Tokens& tokens, const QString& what, TooDeep tooDeep) {
    XmlDocumentBuilder builder;
    bool rooted = false;
    walkXmlTokens(tokens, what, tooDeep, [&](const XmlToken& token) {
        // Only the first start tag begins a document. Tokens before it find none being built and
        // add() ignores them; without a root, finish() gives an empty document.
        if (token.type == QXmlStreamReader::StartElement && !rooted) {
            rooted = true;
            builder.begin(token);
            return;
        }
        builder.add(token);
    });
    return builder.finish();
}

}  // namespace

void XmlDocument::refuseDocumentType(const QString& what) {
    throw ImportError(ImportError::Kind::malformedXml,
                      what + QStringLiteral(" has a document type declaration (DTD), which is not accepted"));
}

XmlDocument XmlDocument::parse(QStringView text, const QString& what) {
    try {
        XmlScanner scanner(text);
        // Too deep a nesting also counts as unsure here, so the error for it comes from the second
        // reading, as the syntax errors do.
        return documentOf(scanner, what, [] { throw XmlScanner::Unsure(); });
    } catch (const XmlScanner::Unsure&) {
        // Read again by the reader that knows every form and error.
    }
    QXmlStreamReader reader(text.toString());
    HtmlEntityResolver resolver;
    boundXmlReader(reader, resolver);
    XmlReaderTokens tokens(reader);
    XmlDocument document = documentOf(tokens, what, [&what] {
        throw ImportError(ImportError::Kind::tooLarge,
                          what + QStringLiteral(" nests elements deeper than %1 levels").arg(maxDepth));
    });
    // The walk simply ends at an error, so the tree may be only a part of the document and must
    // not be returned.
    if (reader.hasError())
        throw xmlSyntaxError(reader, what);
    if (!document.elements_ || document.elements_->empty())
        throw xmlSyntaxError(reader, what, QStringLiteral("no root element"));
    return document;
}

QString writeXml(const XmlElement& element) {
    return writeXml(element, std::numeric_limits<qsizetype>::max());
}

namespace {

// The text of one element, made in a buffer that each call on the thread reuses. Grown in place,
// a string reallocates at almost every append; beside a large free chunk glibc then splits it off
// and frees the rest, which the program's malloc perturbation fills byte by byte: tens of
// megabytes for one note of an import.
void writeXmlInto(QString& out, const XmlElement& element, qsizetype atMost);

}  // namespace

// A result no longer than `atMost` is the whole element. A longer one was cut off somewhere, may
// lack end tags, and tells the caller only that the limit was passed.
QString writeXml(const XmlElement& element, qsizetype atMost) {
    thread_local QString written;
    written.resize(0);
    writeXmlInto(written, element, atMost);
    // A copy of its own with just the room it needs: returning `written` would share the buffer,
    // and the next call would have to allocate a new one.
    QString exact(written.constData(), written.size());
    // A rare huge element does not keep its room on the thread.
    if (written.capacity() > 1 << 20)
        written = QString();
    return exact;
}

namespace {

void writeXmlInto(QString& out, const XmlElement& element, qsizetype atMost) {
    // A text needs no more of itself than is left to write; escaping only makes it longer.
    const auto room = [&out, atMost](QStringView text) {
        // The one character more carries the output past the limit when a text is cut. With atMost
        // 10 and 8 written, 3 characters are let through, which makes 11 and ends the loop below.
        // The sum cannot overflow even for the largest atMost, because the "<" of the first tag is
        // already written.
        return text.left(std::max<qsizetype>(atMost - out.size(), 0) + 1);
    };
    const auto openTag = [&](const XmlElement& e) {
        out += u'<';
        out += e.name();
        for (const XmlAttribute& a : e.attributes()) {
            out += u' ';
            out += a.name;
            out += QLatin1String("=\"");
            appendEscapedAttribute(out, room(a.value));
            out += u'"';
        }
        // An element without content is closed here, so it must not go on the stack, which would
        // write a second end tag.
        out += e.content().empty() ? QLatin1String("/>") : QLatin1String(">");
    };
    openTag(element);
    if (element.content().empty())
        return;
    std::vector<std::pair<const XmlElement*, std::size_t>> stack{{&element, 0}};
    while (!stack.empty() && out.size() <= atMost) {
        auto& [current, next] = stack.back();
        if (next == current->content().size()) {
            out += QLatin1String("</");
            out += current->name();
            out += u'>';
            stack.pop_back();
            continue;
        }
        const XmlContent& c = current->content()[next++];
        switch (c.kind) {
        case XmlContent::Kind::text:
            appendEscapedText(out, room(c.text));
            break;
        case XmlContent::Kind::comment:
            out += QLatin1String("<!--");
            // Not escaped: references mean nothing inside a comment or an instruction and would be
            // read back as they stand.
            out += room(c.text);
            out += QLatin1String("-->");
            break;
        case XmlContent::Kind::instruction:
            out += QLatin1String("<?") + c.target;
            if (!c.text.isEmpty()) {
                out += u' ';
                out += room(c.text);
            }
            out += QLatin1String("?>");
            break;
        case XmlContent::Kind::element:
            openTag(*c.element);
            if (!c.element->content().empty())
                stack.emplace_back(c.element, 0);
            break;
        }
    }
}

}  // namespace

}  // namespace idealoom
