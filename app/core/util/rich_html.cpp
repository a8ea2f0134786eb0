/*
 * Converts between the stored HTML of a note and the editor's list of styled runs. Reading streams
 * text and tags in source order through one builder, which carries the current style and line
 * state from call to call. Writing goes the other way in two passes: runs are cut at line feeds
 * into lines of segments, then each line becomes one paragraph.
 */
#include "core/util/rich_html.h"

#include <QStringList>

#include "core/util/stored_html.h"

namespace idealoom {

namespace {

class DeltaBuilder {
public:
    void insertText(QStringView raw) {
        if (raw.isEmpty())
            return;
        const QString text = unescape(raw.toString());
        if (text.isEmpty())
            return;
        document_.ops.push_back(RichOp::insert(text, current_));
        atLineEnd_ = false;
        inEmptyParagraph_ = false;
    }

    void applyTag(const StoredHtmlTag& tag) {
        if (tag.name.isEmpty())
            return;
        // A self-closing tag runs as its opening and then its closing form, so "<p/>" takes the
        // empty paragraph path. For "<br/>" the second call adds nothing, since the first has
        // already set atLineEnd_.
        applyTag(tag.name, tag.closing);
        if (tag.selfClosing)
            applyTag(tag.name, true);
    }

    // Moves the document out, so it is called once, last. The line feed is added even after a
    // closed paragraph: "<p>a</p>" reads as "a\n\n", and deltaToHtml drops the surplus again.
    RichDocument finish() {
        document_.ops.push_back(RichOp::insert(QStringLiteral("\n")));
        return std::move(document_);
    }

private:
    void applyTag(const QString& name, bool closing) {
        // Must be read before the next line resets the flag. An empty paragraph then inserts its
        // line feed directly, because insertNewline would swallow it after a line end.
        const bool emptyParagraphEnds = inEmptyParagraph_ && closing && name == u"p";
        inEmptyParagraph_ = !closing && name == u"p";
        if (emptyParagraphEnds)
            insertLineFeed();
        else if (name == u"b" || name == u"strong")
            current_.bold = !closing;
        else if (name == u"i" || name == u"em")
            current_.italic = !closing;
        else if (name == u"u")
            current_.underline = !closing;
        else if (name == u"s" || name == u"strike" || name == u"del")
            current_.strike = !closing;
        else if (name == u"mark")
            current_.background = closing ? QString() : QString::fromLatin1(markBackground);
        else if (name == u"br")
            insertNewline();
        else if (closing && (name == u"p" || name == u"div" || name == u"li"))
            insertNewline();
    }

    // Line-ending tags directly after a line end (or before any text) add no line.
    void insertNewline() {
        if (!atLineEnd_)
            insertLineFeed();
    }

    void insertLineFeed() {
        document_.ops.push_back(RichOp::insert(QStringLiteral("\n")));
        atLineEnd_ = true;
    }

    RichDocument document_;
    RichAttributes current_;
    bool atLineEnd_ = true;
    // "<p></p>" is how the writer stores an empty line, and "<p/>" how imported notes do;
    // reading it as nothing would drop the blank lines of a note each time it is opened and saved.
    bool inEmptyParagraph_ = false;
};

struct Seg {
    QString text;
    RichAttributes attributes;
};

QString wrapSegment(const Seg& segment) {
    // Escaping comes before wrapping, or the tags themselves would be escaped. Bold ends up
    // innermost: bold italic "x" gives "<i><b>x</b></i>".
    QString html = escape(segment.text);
    const auto wrap = [&html](bool on, const char* element) {
        if (on)
            html = QStringLiteral("<%1>%2</%1>").arg(QLatin1String(element), html);
    };
    wrap(segment.attributes.bold, "b");
    wrap(segment.attributes.italic, "i");
    wrap(segment.attributes.underline, "u");
    wrap(segment.attributes.strike, "s");
    // Only the presence of a background is stored, not its colour; reading gives markBackground
    // back.
    wrap(!segment.attributes.background.isEmpty(), "mark");
    return html;
}

}  // namespace

QString escape(const QString& text) {
    QString result = text;
    // The ampersand goes first; later it would turn a fresh "&lt;" into "&amp;lt;".
    result.replace(u'&', QStringLiteral("&amp;"));
    result.replace(u'<', QStringLiteral("&lt;"));
    result.replace(u'>', QStringLiteral("&gt;"));
    result.replace(u'"', QStringLiteral("&quot;"));
    return result;
}

QString unescape(const QString& text) {
    QString result = text;
    result.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    result.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    result.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    result.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    result.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    // Decoded last so that "&amp;lt;" yields the text "&lt;" and not "<".
    result.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return result;
}

RichDocument htmlToDelta(const QString& html) {
    DeltaBuilder builder;
    scanStoredHtml(
        html, [&builder](QStringView text) { builder.insertText(text); },
        [&builder](const StoredHtmlTag& tag) { builder.applyTag(tag); });
    return builder.finish();
}

QString deltaToHtml(const RichDocument& document) {
    std::vector<std::vector<Seg>> lines(1);
    for (const RichOp& op : document.ops) {
        if (op.embedded)
            continue;
        const QStringList parts = op.text.split(u'\n');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            // The first part continues the current line; each later part follows a line feed. Bold
            // "a" then plain "b\nc" gives "<p><b>a</b>b</p><p>c</p>".
            if (i > 0)
                lines.emplace_back();
            if (!parts[i].isEmpty())
                lines.back().push_back({parts[i], op.attributes});
        }
    }
    // Drops trailing empty lines, including the one left by the closing line feed, but keeps one
    // line; empty lines in between stay as "<p></p>".
    while (lines.size() > 1 && lines.back().empty())
        lines.pop_back();

    QString html;
    for (const auto& line : lines) {
        html += QStringLiteral("<p>");
        for (const Seg& segment : line)
            html += wrapSegment(segment);
        html += QStringLiteral("</p>");
    }
    if (html == u"<p></p>")
        return {};
    return html;
}

}  // namespace idealoom
