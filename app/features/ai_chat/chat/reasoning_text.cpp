/*
 * Shows a growing text without scroll bars by making the widget exactly as tall as its document.
 * Each update is compared with the stretch already shown: a continuation only appends its new
 * tail, anything else rebuilds the document. Text changes, layout changes and resizes all lead to
 * the same height fitting.
 */
#include "features/ai_chat/chat/reasoning_text.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

#include "core/util/bidi_isolation.h"

namespace idealoom::chat_screen_internal {

namespace {

// A multiple of the line's natural height, not of the font size, as every line height of the
// program's text views.
constexpr qreal reasoningLineHeight = 1.35;

}  // namespace

ReasoningText::ReasoningText(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("reasoning-text"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; padding: 0; }"));
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tied to the layout of the present document; replacing the document would leave this
    // connection behind.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitToDocument(); });
}

void ReasoningText::setReasoning(const QString& reasoning) {
    qsizetype start = 0;
    while (start < reasoning.size() && reasoning.at(start).isSpace()) ++start;
    qsizetype end = reasoning.size();
    while (end > start && reasoning.at(end - 1).isSpace()) --end;
    // start_ and end_ index the raw string, not the document. After "  Hello " they are 2 and 7; "
    // Hello world" then still starts at 2 and ends at 13, so only " world" is inserted, including
    // the space trimmed before. At first start_ is -1, which no real start equals, so the first
    // call rebuilds.
    const bool continues = start == start_ && end >= end_ && reasoning.size() >= end_ &&
                           QStringView(reasoning).mid(start_, head_.size()) == head_;
    if (!continues) {
        document()->clear();
        QTextCursor cursor(document());
        QTextBlockFormat format;
        // Gives 135 percent. It has to be set again after clear(), and paragraphs inserted later
        // inherit it from this block.
        format.setLineHeight(reasoningLineHeight * 100, QTextBlockFormat::ProportionalHeight);
        cursor.setBlockFormat(format);
        start_ = start;
        // An empty shown stretch makes the append step below insert the whole trimmed text.
        end_ = start;
        head_ = reasoning.mid(start, 64);
    }
    if (end > end_) {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(isolateBidiControls(reasoning.mid(end_, end - end_)));
        end_ = end;
    }
    fitToDocument();
}

void ReasoningText::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    fitToDocument();
}

void ReasoningText::fitToDocument() {
    // Rounded up, since a fraction cut off the last line could not be scrolled to.
    const int height = int(std::ceil(document()->size().height()));
    // Changing the height causes another resizeEvent, which calls back here; this check ends that
    // loop.
    if (minimumHeight() == height)
        return;
    setMinimumHeight(height);
    setMaximumHeight(height);
    updateGeometry();
}

}  // namespace idealoom::chat_screen_internal
