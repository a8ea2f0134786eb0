/*
 * Splits XML text into the token types of QXmlStreamReader, handling the plain forms itself and
 * throwing Unsure at whatever it does not judge. Each call of next() reads one token from pos_;
 * open_ and openNames_ hold the elements still open, against which end tags are checked. A token's
 * views point into the text or into buffers of the scanner that later calls overwrite, so a caller
 * must use or copy them before going on. Apart from the scanner,
 * dropForbiddenCharacterReferences() removes references to forbidden characters from a text, and
 * columnBeforeDropping() turns columns of the shortened text back into those of the text before.
 */
#include "parsers/shared/xml_scanner.h"

#include "parsers/shared/html_entities.h"
#include "platform/memory/huge_pages.h"

namespace idealoom {

namespace {

// A character that stands for itself in text: no markup, no carriage return (which the reader turns
// into line feeds), nothing XML forbids. C1 controls and DEL are left to the reader too.
inline bool isPlainText(char16_t c) {
    // "]" is not plain, so that readText() stops there and can look for "]]>", which XML forbids
    // in text.
    if (c < 0x80)
        return c >= 0x20 ? c != u'<' && c != u'&' && c != u']' && c != 0x7F : c == u'\t' || c == u'\n';
    return c >= 0xA0 && (c < 0xD800 || (c > 0xDFFF && c < 0xFFFE));
}

// The same inside an attribute value, where white space becomes spaces and ']' means nothing.
inline bool isPlainValue(char16_t c) {
    // Both quotes stop a run; readStartTag() then decides whether the one met closes the value or
    // belongs to it.
    if (c < 0x80)
        return c >= 0x20 && c != u'<' && c != u'&' && c != u'"' && c != u'\'' && c != 0x7F;
    return c >= 0xA0 && (c < 0xD800 || (c > 0xDFFF && c < 0xFFFE));
}

inline bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

inline bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

inline bool isSpace(char16_t c) {
    // A carriage return is missing here as in the other character tests, so a text with CRLF line
    // ends makes the scan unsure.
    return c == u' ' || c == u'\n' || c == u'\t';
}

inline bool isNameStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

inline bool isNameChar(char16_t c) {
    // The colon is left to readName(), which allows one.
    return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

bool startsWith(const char16_t* at, const char16_t* end, std::u16string_view prefix) {
    // The length is compared first, so that the view does not reach past the end.
    return static_cast<std::size_t>(end - at) >= prefix.size() &&
           std::u16string_view(at, prefix.size()) == prefix;
}

// Whether every character may stand in a comment, CDATA or an instruction as it is: anything XML
// allows but a carriage return and the C1 controls.
bool isAllowedRun(const char16_t* at, const char16_t* end) {
    for (; at < end; ++at) {
        const char16_t c = *at;
        if (c < 0x20 ? c != u'\t' && c != u'\n' : (c >= 0x7F && c < 0xA0) || c >= 0xFFFE)
            return false;
        // A pair is passed as a whole; half of one is not allowed in XML.
        if (isHighSurrogate(c)) {
            if (at + 1 == end || !isLowSurrogate(at[1]))
                return false;
            ++at;
        } else if (isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// The characters that XML 1.0 allows in a document, references included.
bool isXmlCharacter(char32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

}  // namespace

// The text is only viewed, not copied, so it must outlive the scanner.
XmlScanner::XmlScanner(QStringView text, ForbiddenReferences forbidden)
    : begin_(text.utf16()),
      end_(text.utf16() + text.size()),
      pos_(text.utf16()),
      released_(pos_),
      dropForbidden_(forbidden == ForbiddenReferences::drop) {}

// Members are initialised in the order of their declaration, so owned_ must be declared before the
// pointers made from it. Pages are released only when no other QString shares the buffer, whose
// holder would lose its text; a step of 0 turns releasing off.
XmlScanner::XmlScanner(QString text, ForbiddenReferences forbidden, qsizetype releaseStep)
    : owned_(std::move(text)),
      begin_(reinterpret_cast<const char16_t*>(owned_.constData())),
      end_(begin_ + owned_.size()),
      pos_(begin_),
      releaseStep_(owned_.isDetached() ? releaseStep : 0),
      released_(pos_),
      dropForbidden_(forbidden == ForbiddenReferences::drop) {}

// Nothing before pos_ is looked at again: the tokens given last hold the only views into it.
void XmlScanner::releaseRead() {
    // Waits until a whole step has been read, so that the call is not made for every token.
    if (releaseStep_ <= 0 || pos_ - released_ < releaseStep_)
        return;
    platform::releasePages(const_cast<char16_t*>(released_),
                           static_cast<std::size_t>(pos_ - released_) * sizeof(char16_t));
    released_ = pos_;
}

QStringView XmlScanner::openName() const {
    return QStringView(openNames_).mid(open_.back().first, open_.back().second);
}

// The open names lie end to end in one string, each with its start and length: "map" and then
// "node" give "mapnode" with (0, 3) and (3, 4).
void XmlScanner::pushOpen(QStringView name) {
    const qsizetype at = open_.empty() ? 0 : open_.back().first + open_.back().second;
    // Closed names are trimmed here and not when they are popped, so the view that an end token
    // took from openName() holds until the next start tag.
    openNames_.resize(at);
    openNames_.append(name);
    open_.emplace_back(at, name.size());
}

// Must not return: callers count on it, as appendReference() does where `value` would stay unset.
// pos_ may stand in the middle of a construct then, so the scan cannot be taken up again.
void XmlScanner::unsure() {
    throw Unsure();
}

bool XmlScanner::skipSpace() {
    const char16_t* start = pos_;
    while (pos_ < end_ && isSpace(*pos_)) ++pos_;
    return pos_ != start;
}

// ASCII names with at most one colon inside; others are left to the reader.
QStringView XmlScanner::readName() {
    const char16_t* start = pos_;
    if (pos_ == end_ || !isNameStart(*pos_))
        unsure();
    ++pos_;
    while (pos_ < end_ && isNameChar(*pos_)) ++pos_;
    // "a:b" is read as one name, while "a:", "a:1" and "a:b:c" are unsure.
    if (pos_ < end_ && *pos_ == u':') {
        ++pos_;
        if (pos_ == end_ || !isNameStart(*pos_))
            unsure();
        while (pos_ < end_ && isNameChar(*pos_)) ++pos_;
        if (pos_ < end_ && *pos_ == u':')
            unsure();
    }
    // A character beyond ASCII may carry the name on, so the name must not end before it.
    if (pos_<end_&& * pos_> 0x7F)
        unsure();
    return QStringView(start, pos_ - start);
}

// Expects pos_ at the "&" and leaves it after the ";". Appends the character meant, or nothing for
// a forbidden one that is dropped.
void XmlScanner::appendReference(QString& out) {
    const char16_t* at = pos_ + 1;
    if (at < end_ && *at == u'#') {
        ++at;
        const bool hex = at < end_ && *at == u'x';
        if (hex)
            ++at;
        char32_t code = 0;
        int digits = 0;
        for (; at < end_ && *at != u';'; ++at, ++digits) {
            const char16_t c = *at;
            int value;
            if (c >= u'0' && c <= u'9')
                value = c - u'0';
            else if (hex && c >= u'a' && c <= u'f')
                value = c - u'a' + 10;
            else if (hex && c >= u'A' && c <= u'F')
                value = c - u'A' + 10;
            else
                unsure();
            // Seven digits at most keep `code` from overflowing: seven hex digits reach 0xFFFFFFF,
            // which fits 32 bits. Leading zeros count too, so "&#00000048;" is unsure.
            if (digits == 7)
                unsure();
            code = code * (hex ? 16 : 10) + static_cast<char32_t>(value);
        }
        if (at == end_ || digits == 0)
            unsure();
        if (!isXmlCharacter(code)) {
            if (!dropForbidden_)
                unsure();
            ++dropped_;
            pos_ = at + 1;
            return;
        }
        // A character beyond 0xFFFF takes two code units: 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            out += QChar(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out += QChar(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out += QChar(static_cast<char16_t>(code));
        }
        pos_ = at + 1;
        return;
    }
    const char16_t* nameStart = at;
    while (at < end_ &&
           ((*at >= u'a' && *at <= u'z') || (*at >= u'A' && *at <= u'Z') || (*at >= u'0' && *at <= u'9')))
        ++at;
    if (at == end_ || *at != u';' || at == nameStart)
        unsure();
    const QStringView name(nameStart, at - nameStart);
    pos_ = at + 1;
    if (name == u"lt")
        out += u'<';
    else if (name == u"gt")
        out += u'>';
    else if (name == u"amp")
        out += u'&';
    else if (name == u"quot")
        out += u'"';
    else if (name == u"apos")
        out += u'\'';
    else {
        // The reader reads an undeclared entity's text as markup; one plain character reads the same.
        const std::optional<QString> text = htmlEntityText(name);
        if (!text || text->size() != 1 || !isPlainText(text->front().unicode()) || text->front() == u'>')
            unsure();
        out += *text;
    }
}

const XmlToken& XmlScanner::next() {
    // "<a/>" gives a start token and, on the next call, this end token. The local name is taken
    // from the start token before that is overwritten, and no pages are released in between,
    // because it may view the text.
    if (pendingEnd_) {
        pendingEnd_ = false;
        token_ = XmlToken{QXmlStreamReader::EndElement, openName(), token_.localName, {}, {}};
        open_.pop_back();
        return token_;
    }
    // From here on the views of the token before may be lost, since the pages behind them can be
    // released.
    releaseRead();
    // The declaration counts only at the very start. The space after it tells it from an
    // instruction such as "<?xml-stylesheet".
    if (pos_ == begin_ && startsWith(pos_, end_, u"<?xml") && pos_ + 5 < end_ && isSpace(pos_[5]))
        readDeclaration();
    for (;;) {
        if (pos_ == end_) {
            // The end is accepted once a root was seen and every element is closed, so an empty
            // text is unsure.
            if (!rootSeen_ || !open_.empty())
                unsure();
            done_ = true;
            token_ = XmlToken{};
            token_.type = QXmlStreamReader::EndDocument;
            return token_;
        }
        if (*pos_ == u'<') {
            readMarkup();
            return token_;
        }
        if (open_.empty()) {
            // Outside the document element only white space may stand, and no one wants it.
            if (!isSpace(*pos_))
                unsure();
            ++pos_;
            continue;
        }
        // False means that the text consisted of dropped references alone; the loop then goes on
        // with what follows.
        if (readText())
            return token_;
    }
}

char16_t XmlScanner::readEqualsAndQuote() {
    skipSpace();
    if (pos_ == end_ || *pos_ != u'=')
        unsure();
    ++pos_;
    skipSpace();
    if (pos_ == end_ || (*pos_ != u'"' && *pos_ != u'\''))
        unsure();
    // Returns the quote that opens the value, which the caller needs to find its end, and leaves
    // pos_ on the first character of the value.
    return *pos_++;
}

void XmlScanner::readDeclaration() {
    pos_ += 5;
    // Reads one part of the declaration if it comes next. Otherwise pos_ goes back and a null view
    // is returned, so the parts must come in the order in which they are asked for; one out of
    // place fails the test for "?>".
    const auto pseudoAttribute = [this](std::u16string_view name) -> QStringView {
        const char16_t* mark = pos_;
        if (!skipSpace() || !startsWith(pos_, end_, name)) {
            pos_ = mark;
            return {};
        }
        pos_ += name.size();
        const char16_t quote = readEqualsAndQuote();
        const char16_t* start = pos_;
        while (pos_ < end_ && *pos_ != quote) {
            const char16_t c = *pos_;
            if (!isNameChar(c) || c > 0x7F)
                unsure();
            ++pos_;
        }
        // An empty value is unsure, so a view that is not null has a first character, on which the
        // encoding test relies.
        if (pos_ == end_ || pos_ == start)
            unsure();
        const QStringView value(start, pos_ - start);
        ++pos_;
        return value;
    };
    // A missing version gives a null view, which differs from "1.0" as well.
    if (pseudoAttribute(u"version") != u"1.0")
        unsure();
    const QStringView encoding = pseudoAttribute(u"encoding");
    if (!encoding.isNull() && !((encoding.front() >= u'a' && encoding.front() <= u'z') ||
                                (encoding.front() >= u'A' && encoding.front() <= u'Z')))
        unsure();
    const QStringView standalone = pseudoAttribute(u"standalone");
    if (!standalone.isNull() && standalone != u"yes" && standalone != u"no")
        unsure();
    skipSpace();
    if (!startsWith(pos_, end_, u"?>"))
        unsure();
    pos_ += 2;
}

void XmlScanner::readMarkup() {
    const char16_t* at = pos_ + 1;
    if (at == end_)
        unsure();
    if (*at == u'/') {
        readEndTag();
    } else if (*at == u'!') {
        if (startsWith(at, end_, u"!--"))
            readComment();
        else if (!open_.empty() && startsWith(at, end_, u"![CDATA["))
            readCdata();
        else
            unsure();  // a document type among others: the reader says what it is
    } else if (*at == u'?') {
        readInstruction();
    } else {
        // A second element beside the root is not well-formed.
        if (open_.empty() && rootSeen_)
            unsure();
        readStartTag();
    }
}

void XmlScanner::readStartTag() {
    ++pos_;
    const QStringView name = readName();
    // The spans are gathered first and the attributes made from them at the end, because values_
    // may move while it grows.
    spans_.clear();
    values_.clear();
    bool empty = false;
    for (;;) {
        const bool spaced = skipSpace();
        if (pos_ == end_)
            unsure();
        if (*pos_ == u'>') {
            ++pos_;
            break;
        }
        if (*pos_ == u'/') {
            if (pos_ + 1 == end_ || pos_[1] != u'>')
                unsure();
            pos_ += 2;
            empty = true;
            break;
        }
        // White space must stand before each attribute: in a="1"b="2" the second one is unsure.
        if (!spaced)
            unsure();
        AttributeSpan span;
        span.name = readName();
        // XML forbids an attribute to appear twice in one tag.
        for (const AttributeSpan& earlier : spans_) {
            if (sameXmlName(earlier.name, span.name))
                unsure();
        }
        const char16_t quote = readEqualsAndQuote();
        const char16_t* start = pos_;
        while (pos_ < end_ && isPlainValue(*pos_)) ++pos_;
        // A value that is plain up to its closing quote is viewed in place, with nothing copied.
        if (pos_ < end_ && *pos_ == quote) {
            span.inText = QStringView(start, pos_ - start);
        } else {
            // White space, references, surrogates, the other quote: the value is made in values_.
            span.start = values_.size();
            // The plain run already read goes in first: for "a&amp;b" that is "a", and the loop
            // adds the rest.
            values_.append(QStringView(start, pos_ - start));
            for (;;) {
                if (pos_ == end_)
                    unsure();
                const char16_t c = *pos_;
                // The closing quote must be tested before the plain characters, since the next
                // test accepts either quote as content.
                if (c == quote)
                    break;
                if (isPlainValue(c) || c == u'"' || c == u'\'') {
                    values_ += QChar(c);
                    // A tab or line feed written as such becomes a space, as XML asks.
                    ++pos_;
                } else if (c == u'\t' || c == u'\n') {
                    values_ += u' ';
                    ++pos_;
                } else if (c == u'&') {
                    appendReference(values_);
                } else if (isHighSurrogate(c) && pos_ + 1 < end_ && isLowSurrogate(pos_[1])) {
                    values_.append(QStringView(pos_, 2));
                    pos_ += 2;
                } else {
                    unsure();
                }
            }
            span.size = values_.size() - span.start;
        }
        ++pos_;
        spans_.push_back(span);
    }
    attributes_.clear();
    // values_ no longer changes here, so views into it can be made. A negative start marks a value
    // viewed in the text.
    for (const AttributeSpan& span : spans_)
        attributes_.push_back(
            {span.name, span.start < 0 ? span.inText : QStringView(values_).mid(span.start, span.size)});
    const qsizetype colon = name.indexOf(u':');
    token_ = XmlToken{
        QXmlStreamReader::StartElement, name, colon < 0 ? name : name.mid(colon + 1), {}, attributes_};
    rootSeen_ = true;
    // An element closed in its own tag is pushed too, because next() takes its name from the stack
    // for the end token and pops it there.
    pushOpen(name);
    pendingEnd_ = empty;
}

void XmlScanner::readEndTag() {
    pos_ += 2;
    const QStringView name = readName();
    skipSpace();
    // Only the element opened last may be closed, so "<a><b></a>" is unsure.
    if (pos_ == end_ || *pos_ != u'>' || open_.empty() || !sameXmlName(openName(), name))
        unsure();
    ++pos_;
    const qsizetype colon = name.indexOf(u':');
    token_ = XmlToken{QXmlStreamReader::EndElement, name, colon < 0 ? name : name.mid(colon + 1), {}, {}};
    open_.pop_back();
}

bool XmlScanner::readText() {
    const char16_t* start = pos_;
    while (pos_ < end_ && isPlainText(*pos_)) ++pos_;
    // Text without references, brackets or surrogates is given as a view of the input. Text that
    // runs to the end of the input is given as well, and the next call then finds the element
    // still open.
    if (pos_ == end_ || *pos_ == u'<') {
        token_ = XmlToken{QXmlStreamReader::Characters, {}, {}, QStringView(start, pos_ - start), {}};
        return true;
    }
    // The rest of this text needs changes or closer checks, so it is put together in text_, which
    // the next text of this kind overwrites.
    text_.clear();
    text_.append(QStringView(start, pos_ - start));
    while (pos_ < end_ && *pos_ != u'<') {
        const char16_t c = *pos_;
        if (isPlainText(c)) {
            const char16_t* run = pos_;
            while (pos_ < end_ && isPlainText(*pos_)) ++pos_;
            text_.append(QStringView(run, pos_ - run));
        } else if (c == u'&') {
            appendReference(text_);
        } else if (c == u']') {
            // A lone "]" is text; the full "]]>" is not allowed there.
            if (startsWith(pos_, end_, u"]]>"))
                unsure();
            text_ += u']';
            ++pos_;
        } else if (isHighSurrogate(c) && pos_ + 1 < end_ && isLowSurrogate(pos_[1])) {
            text_.append(QStringView(pos_, 2));
            pos_ += 2;
        } else {
            unsure();
        }
    }
    // For "<a>&#1;</a>" with dropping turned on nothing is left, and no empty token is given.
    if (text_.isEmpty())
        return false;
    token_ = XmlToken{QXmlStreamReader::Characters, {}, {}, text_, {}};
    return true;
}

void XmlScanner::readComment() {
    const char16_t* start = pos_ + 4;
    const char16_t* at = start;
    while (at + 1 < end_ && !(at[0] == u'-' && at[1] == u'-')) ++at;
    // XML forbids "--" within a comment, so the first one must be followed by ">": "<!-- a -- b
    // -->" is unsure.
    if (at + 2 >= end_ || at[2] != u'>' || !isAllowedRun(start, at))
        unsure();
    pos_ = at + 3;
    token_ = XmlToken{QXmlStreamReader::Comment, {}, {}, QStringView(start, at - start), {}};
}

void XmlScanner::readCdata() {
    const char16_t* start = pos_ + 9;
    const char16_t* at = start;
    while (at + 2 < end_ && !(at[0] == u']' && at[1] == u']' && at[2] == u'>')) ++at;
    if (at + 2 >= end_ || !isAllowedRun(start, at))
        unsure();
    pos_ = at + 3;
    // CDATA comes as a token of its own, even when empty: "a<![CDATA[b]]>c" gives three runs of
    // characters, which the caller has to join.
    token_ = XmlToken{QXmlStreamReader::Characters, {}, {}, QStringView(start, at - start), {}};
}

void XmlScanner::readInstruction() {
    pos_ += 2;
    const QStringView target = readName();
    // The name "xml" is reserved for the declaration, which next() reads before it gets here;
    // anywhere else it is unsure.
    if (target.compare(u"xml", Qt::CaseInsensitive) == 0 || target.contains(u':'))
        unsure();
    const char16_t* start = pos_;
    // "<?a?>" has no data and needs no space; otherwise white space must part the target from its
    // data, and it is not counted as data.
    if (!startsWith(pos_, end_, u"?>")) {
        if (!skipSpace())
            unsure();
        start = pos_;
    }
    const char16_t* at = start;
    while (at + 1 < end_ && !(at[0] == u'?' && at[1] == u'>')) ++at;
    if (at + 1 >= end_ || !isAllowedRun(start, at))
        unsure();
    pos_ = at + 2;
    token_ =
        XmlToken{QXmlStreamReader::ProcessingInstruction, target, target, QStringView(start, at - start), {}};
}

namespace {

// The length of the character reference at `at` ("&#48;", "&#x30;") when it names a character that
// XML forbids, else 0 (also for what is no reference: the reader judges that).
qsizetype forbiddenReferenceAt(QStringView text, qsizetype at) {
    // The caller has found "&#" at `at`, so reading starts two characters on.
    qsizetype i = at + 2;
    const bool hex = i < text.size() && text[i] == u'x';
    if (hex)
        ++i;
    const qsizetype digitsStart = i;
    char32_t code = 0;
    bool beyond = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int value;
        if (c >= u'0' && c <= u'9')
            value = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            value = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            value = c - u'A' + 10;
        else
            break;
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(value);
        // Holding the code just above the last character keeps any number of digits from
        // overflowing, and `beyond` remembers that it was too large.
        if (code > 0x10FFFF) {
            beyond = true;
            code = 0x110000;
        }
    }
    if (i == digitsStart || i == text.size() || text[i] != u';')
        return 0;
    // The length takes in the ";": for "&#1;" at 10, i is 13 and the result 4.
    return beyond || !isXmlCharacter(code) ? i + 1 - at : 0;
}

}  // namespace

// Follows the markup just far enough to know where references count: in the text of an element and
// in quoted values of tags. Each one dropped is recorded with its line, its column in the
// shortened text and its length.
std::vector<DroppedReference> dropForbiddenCharacterReferences(QString& text) {
    std::vector<DroppedReference> dropped;
    // Most of the work is spared for a text without character references, which stays as it is.
    if (!text.contains(QLatin1String("&#")))
        return dropped;
    const QStringView in(text);
    QString out;
    qsizetype copied = 0;  // what of `in` lies before this is in `out`
    qint64 line = 1;
    qsizetype lineStart = 0;
    qsizetype droppedOnLine = 0;
    qsizetype i = 0;
    // Moves on to `to`, counting the lines passed as the reader counts them.
    const auto advance = [&](qsizetype to) {
        for (; i < to; ++i) {
            // A CRLF counts once, at its line feed, and a lone carriage return counts as a line
            // end of its own.
            if (in[i] == u'\n' || (in[i] == u'\r' && (i + 1 == in.size() || in[i + 1] != u'\n'))) {
                ++line;
                lineStart = i + 1;
                droppedOnLine = 0;
            }
        }
    };
    const auto skipPast = [&](qsizetype from, QStringView end) {
        const qsizetype found = in.indexOf(end, from);
        // Without an end mark the rest of the text belongs to the construct and is passed over
        // unchanged.
        advance(found < 0 ? in.size() : found + end.size());
    };
    const auto isReference = [&] { return in[i] == u'&' && i + 1 < in.size() && in[i + 1] == u'#'; };
    // A reference right after a bare "&" or an unfinished one stays: dropping it would join the two
    // into a reference or entity that the text as written does not hold.
    const auto followsAnOpenReference = [&] {
        // Goes back over what could be an unfinished name or number. In "&am&#1;p;" it reaches the
        // "&", so the reference stays; without it the text would read "&amp;".
        qsizetype j = i - 1;
        while (j >= 0 && (in[j] == u'#' || in[j] == u'_' || in[j] == u'-' || in[j] == u'.' || in[j] == u':' ||
                          (in[j].unicode() < 128 && in[j].isLetterOrNumber())))
            --j;
        return j >= 0 && in[j] == u'&';
    };
    const auto dropOrPass = [&] {
        const qsizetype length = forbiddenReferenceAt(in, i);
        if (length == 0 || followsAnOpenReference()) {
            ++i;
            return;
        }
        out += in.sliced(copied, i - copied);
        // The column leaves out what was dropped earlier on the line. In "<a>&#1;x&#2;" the first
        // reference is at column 3; the second starts at 8 and gets 8 - 4 = 4. The length is
        // therefore added to droppedOnLine only afterwards.
        dropped.push_back({line, i - lineStart - droppedOnLine, length});
        droppedOnLine += length;
        // A reference holds no line end, so i can move on without advance().
        i += length;
        copied = i;
    };
    // The number of open elements; at 0 the position is outside the root, where references in text
    // are left alone.
    int depth = 0;
    while (i < in.size()) {
        if (in[i] != u'<') {
            if (depth > 0 && isReference())
                dropOrPass();
            else
                advance(i + 1);
            continue;
        }
        const QStringView rest = in.sliced(i);
        if (rest.startsWith(u"<!--")) {
            skipPast(i + 4, u"-->");
        } else if (rest.startsWith(u"<![CDATA[")) {
            skipPast(i + 9, u"]]>");
        } else if (rest.startsWith(u"<?")) {
            skipPast(i + 2, u"?>");
        } else if (rest.startsWith(u"<!")) {
            // Any other "<!", such as a document type, ends the pass, and the text from there on
            // is kept as written.
            break;
        } else {
            // A tag: references count only inside its quoted values.
            const bool endTag = rest.startsWith(u"</");
            QChar quote;
            // The last character outside quotes and white space: a "/" there means that the
            // element closes itself, while one inside a value, as in b="/", does not count.
            QChar last;
            ++i;
            // A ">" inside a quoted value does not end the tag.
            while (i < in.size() && (!quote.isNull() || in[i] != u'>')) {
                const QChar c = in[i];
                if (!quote.isNull() && isReference()) {
                    dropOrPass();
                    continue;
                }
                if (!quote.isNull() && c == quote)
                    quote = QChar();
                else if (quote.isNull() && (c == u'"' || c == u'\''))
                    quote = c;
                if (quote.isNull() && !c.isSpace())
                    last = c;
                advance(i + 1);
            }
            if (i == in.size())
                break;
            // An end tag closes a level and a start tag opens one; a tag that closes itself
            // changes nothing.
            if (endTag)
                --depth;
            else if (last != u'/')
                ++depth;
            ++i;
        }
    }
    if (dropped.empty())
        return dropped;
    out += in.sliced(copied);
    // `in` views `text`, so the result is built apart and moved in once nothing more is read from
    // the view.
    text = std::move(out);
    return dropped;
}

qint64 columnBeforeDropping(const std::vector<DroppedReference>& dropped, qint64 line, qint64 column) {
    qint64 before = column;
    for (const DroppedReference& reference : dropped) {
        // Recorded columns belong to the shortened text, so they are compared with `column` and
        // not with the growing `before`. For "<a>&#1;x&#2;y" the y at column 4 gives 4 + 4 + 4 =
        // 12, its place before dropping.
        if (reference.line == line && reference.column <= column)
            before += reference.length;
    }
    return before;
}

}  // namespace idealoom
