#pragma once

#include <QString>
#include <QStringView>

namespace idealoom {

// The one reading of stored note and detail HTML that every reader shares: the editor, the views,
// the exports, the model's context and the search text.

// One tag as the readers act on it. Notes imported from XMind keep their file's namespace prefix
// ("<xhtml:p>"); the prefix is no part of the name.
struct StoredHtmlTag {
    QString name;              // in lower case; empty for a comment, a declaration or "< >"
    bool closing = false;      // "</p>"
    bool selfClosing = false;  // "<p/>": its opening and its closing tag at once
};

// `tag` is one whole tag, brackets included.
StoredHtmlTag readStoredHtmlTag(QStringView tag);

// Hands every run of text between tags (entities still in it) to onText and every tag to onTag, in
// order. A tag is a "<", at least one other character and the next ">"; a "<" without a later ">"
// is text.
template <typename OnText, typename OnTag>
void scanStoredHtml(QStringView html, OnText&& onText, OnTag&& onTag) {
    qsizetype from = 0;
    qsizetype open = html.indexOf(u'<');
    while (open >= 0) {
        const qsizetype close = html.indexOf(u'>', open + 1);
        if (close < 0)
            break;
        if (close == open + 1) {
            open = html.indexOf(u'<', close);
            continue;
        }
        onText(html.sliced(from, open - from));
        onTag(readStoredHtmlTag(html.sliced(open, close - open + 1)));
        from = close + 1;
        open = html.indexOf(u'<', from);
    }
    onText(html.sliced(from));
}

// Stored HTML as plain text, one line per line of the note: a line break and the end of a
// paragraph end a line (so an empty paragraph, "<p></p>" or "<p/>", is an empty line), a division
// or list item ends one after text; other tags go, the entities of the stored form are decoded
// once, and the ends are trimmed. In an imported HTML document the source's own line breaks and
// indentation are layout and fold away; in every other text a line feed is a line.
QString storedHtmlToPlainText(QStringView html);

// The same text on one line: every run of white space one space, the ends trimmed.
QString storedHtmlToOneLine(QStringView html);

}  // namespace idealoom
