/*
 * Keeps a rich text in a QTextDocument, translates it from and to stored HTML, and applies or
 * reports inline styles at a cursor shared with the view. Loading turns each run's attributes into
 * a character format, and document() reads the formats back into attributes, so the two mappings
 * have to mirror each other. A snapshot taken after loading lets toHtml() return the opened HTML
 * untouched while the content is equal to it. Listeners hear changed for edits and cursor moves,
 * and also cursorReplaced when the controller has altered its own cursor.
 */
#include "features/editor/inline_style_controller.h"

#include "core/util/rich_html.h"

#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

namespace idealoom {

namespace {

// The exact colour text of a run's background, kept beside the brush that shows it.
constexpr int backgroundTextProperty = QTextFormat::UserProperty + 1;
// Marked runs keep dark text so that they stay readable on the light highlight in a dark theme.
const QColor markedTextColor(0x1F, 0x1F, 0x1F);

// Switching off clears the property instead of storing "false" or a normal weight. The text then
// falls back to the document's default font, and its format equals that of text never styled, so
// neighbouring runs can join into one fragment.
void setStyle(QTextCharFormat& format, InlineStyle style, bool on, const QString& background = {}) {
    switch (style) {
    case InlineStyle::bold:
        if (on)
            format.setFontWeight(QFont::Bold);
        else
            format.clearProperty(QTextFormat::FontWeight);
        return;
    case InlineStyle::italic:
        on ? format.setFontItalic(true) : format.clearProperty(QTextFormat::FontItalic);
        return;
    case InlineStyle::underline:
        if (on) {
            format.setFontUnderline(true);
            return;
        }
        // An underline can be recorded under either property, so both are cleared.
        format.clearProperty(QTextFormat::TextUnderlineStyle);
        format.clearProperty(QTextFormat::FontUnderline);
        return;
    case InlineStyle::strike:
        on ? format.setFontStrikeOut(true) : format.clearProperty(QTextFormat::FontStrikeOut);
        return;
    case InlineStyle::background:
        if (!on) {
            format.clearBackground();
            format.clearForeground();
            format.clearProperty(backgroundTextProperty);
            return;
        }
        // formatSelection() passes no colour and gets the standard mark; formatOf() passes the
        // stored one.
        const QString colour = background.isEmpty() ? QString::fromLatin1(markBackground) : background;
        format.setBackground(QColor::fromString(colour));
        format.setForeground(markedTextColor);
        // Keeps the colour exactly as written, since reading it back from a QColor could change
        // its spelling.
        format.setProperty(backgroundTextProperty, colour);
        return;
    }
}

// The reverse of formatOf(). Weights from QFont::Bold upward count as bold, so a semi-bold run
// does not. A background without the kept colour text is named from its brush, as in "#FFFF00" for
// pure yellow.
RichAttributes attributesOf(const QTextCharFormat& format) {
    RichAttributes attributes;
    attributes.bold = format.fontWeight() >= QFont::Bold;
    attributes.italic = format.fontItalic();
    attributes.underline = format.fontUnderline();
    attributes.strike = format.fontStrikeOut();
    if (format.hasProperty(backgroundTextProperty))
        attributes.background = format.stringProperty(backgroundTextProperty);
    else if (format.background().style() != Qt::NoBrush)
        attributes.background = format.background().color().name().toUpper();
    return attributes;
}

bool holds(const RichAttributes& attributes, InlineStyle style) {
    switch (style) {
    case InlineStyle::bold: return attributes.bold;
    case InlineStyle::italic: return attributes.italic;
    case InlineStyle::underline: return attributes.underline;
    case InlineStyle::strike: return attributes.strike;
    case InlineStyle::background: return !attributes.background.isEmpty();
    }
    return false;
}

QTextCharFormat formatOf(const RichAttributes& attributes) {
    QTextCharFormat format;
    setStyle(format, InlineStyle::bold, attributes.bold);
    setStyle(format, InlineStyle::italic, attributes.italic);
    setStyle(format, InlineStyle::underline, attributes.underline);
    setStyle(format, InlineStyle::strike, attributes.strike);
    setStyle(format, InlineStyle::background, !attributes.background.isEmpty(), attributes.background);
    return format;
}

// Calls visit(start, end, format) for every stretch of equal format in [from, to), line ends
// excluded.
template <typename Visit>
void forEachFragment(const QTextDocument* document, int from, int to, Visit visit) {
    // Each fragment is clipped to the range: one covering 3 to 8 is visited as 5 to 8 when from is
    // 5 and to is 20. A block that starts at to is already outside.
    for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = std::max(from, fragment.position());
            const int end = std::min(to, fragment.position() + fragment.length());
            if (start < end)
                visit(start, end, fragment.charFormat());
        }
    }
}

}  // namespace

InlineStyleController::InlineStyleController(const std::optional<QString>& html, QObject* parent)
    : QObject(parent), document_(new QTextDocument(this)) {
    // Loading must not be an undo step, or the first undo would empty the box.
    document_->setUndoRedoEnabled(false);
    if (html && !html->trimmed().isEmpty())
        load(htmlToDelta(*html));
    document_->setUndoRedoEnabled(true);
    cursor_ = QTextCursor(document_);
    openedHtml_ = html;
    // Taken from the loaded box, not from the HTML, so that toHtml() compares two results of the
    // same reading. The connection follows last, which keeps loading from emitting changed.
    openedDocument_ = document();
    connect(document_, &QTextDocument::contentsChanged, this, &InlineStyleController::changed);
}

InlineStyleController::~InlineStyleController() = default;

void InlineStyleController::load(const RichDocument& document) {
    QTextCursor cursor(document_);
    QString pending;
    // The box always holds a last line of its own, so the document's final line end is implied;
    // the empty lines before it (a closing paragraph tag leaves one) would only show as an empty
    // line below the text, and the writer drops them anyway.
    const QString text = document.plainText();
    // Becomes the index of the first trailing line end: "ab\n\n" has size 4 and gives 2, so only
    // "ab" is inserted.
    qsizetype lastLineEnd = text.size();
    while (lastLineEnd > 0 && text[lastLineEnd - 1] == u'\n')
        --lastLineEnd;
    qsizetype offset = 0;
    for (const RichOp& op : document.ops) {
        if (op.embedded) {
            ++offset;
            continue;
        }
        const QTextCharFormat format = formatOf(op.attributes);
        for (const QChar c : op.text) {
            // Leaves only the inner loop; what has gathered in pending is still inserted below it.
            if (offset++ >= lastLineEnd)
                break;
            if (c == u'\n') {
                cursor.insertText(pending, format);
                pending.clear();
                // Blank formats keep the new line from taking over the style of the text before
                // it.
                cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
                continue;
            }
            pending += c;
        }
        cursor.insertText(pending, format);
        pending.clear();
    }
}

RichDocument InlineStyleController::document() const {
    RichDocument result;
    for (QTextBlock block = document_->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const RichAttributes attributes = attributesOf(fragment.charFormat());
            QString run;
            for (const QChar c : fragment.text()) {
                if (c == QChar::ObjectReplacementCharacter) {
                    result.ops.push_back(RichOp::insert(run, attributes));
                    result.ops.push_back(RichOp::embed());
                    run.clear();
                    continue;
                }
                // A soft line break (Shift+Enter) is a line end of the stored form.
                run += (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) ? QChar(u'\n') : c;
            }
            result.ops.push_back(RichOp::insert(run, attributes));
        }
        // Every block ends in an unstyled line end, the last one too, so an empty box reads as a
        // single "\n".
        result.ops.push_back(RichOp::insert(QStringLiteral("\n")));
    }
    return result.merged();
}

// Counts the closing paragraph end as well: an empty box has length 1, and "ab" has length 3.
int InlineStyleController::length() const { return document_->characterCount(); }

std::optional<QString> InlineStyleController::toHtml() const {
    const RichDocument current = document();
    const QString html = deltaToHtml(current);
    // Comes before the comparison with the snapshot, so a text without content gives no value even
    // if some HTML was opened.
    if (html.trimmed().isEmpty())
        return std::nullopt;
    // Reading and writing again would normalise HTML that came from elsewhere (an import, an
    // older version); a note merely opened must not change.
    if (openedHtml_ && current == openedDocument_)
        return openedHtml_;
    return html;
}

QString InlineStyleController::plainText() const { return document().plainText().trimmed(); }

void InlineStyleController::clear() {
    QTextCursor all(document_);
    all.select(QTextCursor::Document);
    all.removeSelectedText();
    // The empty block that remains could still carry the old style, and the next typed text would
    // take it on.
    all.setBlockCharFormat(QTextCharFormat());
    cursor_ = QTextCursor(document_);
    emit cursorReplaced();
    // The document's own signal may fire before cursor_ is reset, and not at all if the box was
    // empty; this one reports the settled state.
    emit changed();
}

void InlineStyleController::dispose() { deleteLater(); }

// Anchor and position are kept apart, so a selection made backwards keeps its direction.
TextSelection InlineStyleController::selection() const { return {cursor_.anchor(), cursor_.position()}; }

void InlineStyleController::setSelection(TextSelection selection) {
    // The last valid position lies before the closing paragraph end. For "ab" it is 2, so a
    // selection from 0 to 10 becomes 0 to 2.
    const int last = document_->characterCount() - 1;
    cursor_.setPosition(std::clamp(selection.base, 0, last));
    cursor_.setPosition(std::clamp(selection.extent, 0, last), QTextCursor::KeepAnchor);
    emit cursorReplaced();
    emit changed();
}

// Takes over a cursor that was moved elsewhere, and ignores one that belongs to another document.
// It emits no cursorReplaced, because the cursor already comes from outside.
void InlineStyleController::adoptTextCursor(const QTextCursor& cursor) {
    // QTextCursor's equality looks at the position only: a selection that collapsed onto its end
    // compares equal to it.
    if (cursor.document() != document_ || (cursor == cursor_ && cursor.anchor() == cursor_.anchor()))
        return;
    const bool moved = cursor.anchor() != cursor_.anchor() || cursor.position() != cursor_.position();
    cursor_ = cursor;
    if (moved)
        emit changed();
}

// A selection counts as styled only if every stretch in it has the style. One that covers nothing
// but a line end has no stretches and gives false, which is what any is for. Without a selection
// the format at the cursor decides.
bool InlineStyleController::isActive(InlineStyle style) const {
    if (cursor_.hasSelection()) {
        bool all = true;
        bool any = false;
        forEachFragment(document_, cursor_.selectionStart(), cursor_.selectionEnd(),
                        [&](int, int, const QTextCharFormat& format) {
                            any = true;
                            all = all && holds(attributesOf(format), style);
                        });
        return any && all;
    }
    return holds(attributesOf(cursor_.charFormat()), style);
}

void InlineStyleController::formatSelection(InlineStyle style, bool on) {
    // With nothing selected the style goes to the cursor and applies to the text inserted next.
    // The document stays the same and sends no signal, so both signals are emitted here.
    if (!cursor_.hasSelection()) {
        QTextCharFormat format = cursor_.charFormat();
        setStyle(format, style, on);
        cursor_.setCharFormat(format);
        emit cursorReplaced();
        emit changed();
        return;
    }
    // Stretches are collected first, because changing formats while walking the fragments would
    // disturb the iteration.
    std::vector<std::tuple<int, int, QTextCharFormat>> stretches;
    forEachFragment(document_, cursor_.selectionStart(), cursor_.selectionEnd(),
                    [&](int start, int end, const QTextCharFormat& format) { stretches.emplace_back(start, end, format); });
    QTextCursor editor(document_);
    // Groups the changes to all stretches into one undo step.
    editor.beginEditBlock();
    for (auto& [start, end, format] : stretches) {
        setStyle(format, style, on);
        editor.setPosition(start);
        editor.setPosition(end, QTextCursor::KeepAnchor);
        // Replaces the whole format, since merging could add properties but not remove a cleared
        // one. Each stretch keeps its other styles: bold over an italic and a plain run gives bold
        // italic and bold.
        editor.setCharFormat(format);
    }
    editor.endEditBlock();
    emit changed();
}

}  // namespace idealoom
