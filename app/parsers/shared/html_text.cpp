/*
 * Turns HTML into one line of plain text in two ways: by scanning a raw string that need not be
 * well formed, or by walking an element tree already read as XML. Both append to one buffer, put
 * spaces where line-breaking tags stand, skip hidden elements and leave trimming to a shared last
 * step, so two paragraphs "a" and "b" are gathered with spaces around each and end as "a b". The
 * tag tests expect names in lower case, which both callers see to.
 */
#include "parsers/shared/html_text.h"

#include <QStringList>

#include "parsers/shared/html_entities.h"
#include "parsers/shared/xml_tree.h"

namespace idealoom {

namespace {

bool isLineBreaking(QStringView tag) {
    static const QStringList names{"br", "p", "div", "li", "tr", "td", "th", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "table"};
    return names.contains(tag.toString());
}

// QString::simplified counts U+00A0 as white space too, so a text of nothing but "&nbsp;" gives
// none.
std::optional<QString> simplifiedOrNone(const QString& text) {
    QString simplified = text.simplified();
    return simplified.isEmpty() ? std::nullopt : std::optional<QString>(std::move(simplified));
}

bool isHidden(QStringView tag) {
    return tag == u"head" || tag == u"style" || tag == u"script";
}

// The character of the entity starting at `at` ("&amp;", "&#160;", "&#xA0;") and its length, or none.
std::optional<std::pair<QString, qsizetype>> entityAt(QStringView html, qsizetype at) {
    const qsizetype end = html.indexOf(u';', at);
    // At most 11 characters may stand between "&" and ";", so a plain "&" in a sentence does not
    // pair with a distant semicolon.
    if (end < 0 || end - at > 12)
        return std::nullopt;
    const QStringView name = html.mid(at + 1, end - at - 1);
    if (name.startsWith(u'#')) {
        bool ok = false;
        const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                                     : name.mid(1).toUInt(&ok, 10);
        // Zero, surrogate halves and values past U+10FFFF are refused; the caller then keeps the
        // reference as written.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        const char32_t c = code;
        return std::pair{QString::fromUcs4(&c, 1), end - at + 1};
    }
    if (name == u"amp")
        return std::pair{QStringLiteral("&"), end - at + 1};
    if (name == u"lt")
        return std::pair{QStringLiteral("<"), end - at + 1};
    if (name == u"gt")
        return std::pair{QStringLiteral(">"), end - at + 1};
    if (name == u"quot")
        return std::pair{QStringLiteral("\""), end - at + 1};
    if (name == u"apos")
        return std::pair{QStringLiteral("'"), end - at + 1};
    if (std::optional<QString> text = htmlEntityText(name))
        return std::pair{*text, end - at + 1};
    return std::nullopt;
}

}  // namespace

std::optional<QString> plainTextOfHtml(QStringView html) {
    QString out;
    QString hiddenUntil;  // the hidden element whose end tag we wait for
    qsizetype i = 0;
    while (i < html.size()) {
        const QChar c = html[i];
        if (c == u'<') {
            const qsizetype close = html.indexOf(u'>', i);
            if (close < 0)
                break;
            QStringView tag = html.mid(i + 1, close - i - 1);
            const bool ending = tag.startsWith(u'/');
            if (ending)
                tag = tag.mid(1);
            // The name stops at the first other character, so "br/" and "p class=x" give "br" and
            // "p", while a comment's "!--" gives an empty name that matches nothing.
            qsizetype nameEnd = 0;
            while (nameEnd < tag.size() && tag[nameEnd].isLetterOrNumber())
                ++nameEnd;
            const QString name = tag.left(nameEnd).toString().toLower();
            // Inside a hidden element only its own end tag counts: a style within head neither
            // ends nor replaces the wait for the end of head.
            if (!hiddenUntil.isEmpty()) {
                if (ending && name == hiddenUntil)
                    hiddenUntil.clear();
            } else if (!ending && isHidden(name)) {
                hiddenUntil = name;
            } else if (isLineBreaking(name)) {
                out += u' ';
            }
            i = close + 1;
            continue;
        }
        if (!hiddenUntil.isEmpty()) {
            ++i;
            continue;
        }
        if (c == u'&') {
            // Decoded text is not scanned again, so "&lt;" yields a literal "<" that opens no tag;
            // an "&" that starts no known entity, as in "R&D", falls through and is kept.
            if (const auto entity = entityAt(html, i)) {
                out += entity->first;
                i += entity->second;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return simplifiedOrNone(out);
}

std::optional<QString> plainTextOfHtml(const XmlElement& html) {
    QString out;
    // An explicit stack: documents may nest ten thousand levels.
    struct Open {
        const XmlElement* element;
        std::size_t next;
        // A space is due when this element closes, as its end tag would give in the string
        // version.
        bool breaking;
    };
    std::vector<Open> stack{{&html, 0, false}};
    while (!stack.empty()) {
        Open& top = stack.back();
        if (top.next == top.element->content().size()) {
            if (top.breaking)
                out += u' ';
            stack.pop_back();
            continue;
        }
        // next moves on before the push below, which may reallocate the stack and leave top
        // dangling.
        const XmlContent& c = top.element->content()[top.next++];
        if (c.kind == XmlContent::Kind::text) {
            out += c.text;
            continue;
        }
        if (c.kind != XmlContent::Kind::element)
            continue;
        const QString name = c.element->localName().toLower();
        if (isHidden(name))
            continue;
        const bool breaking = isLineBreaking(name);
        if (breaking)
            out += u' ';
        stack.push_back({c.element, 0, breaking});
    }
    return simplifiedOrNone(out);
}

}  // namespace idealoom
