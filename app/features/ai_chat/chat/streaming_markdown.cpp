/*
 * Turns a growing text into widgets in small slices. setText only records the text and queues
 * catchUp, which feeds slices to growth_, appends the finished pieces to the newest document and
 * shows the open remainder in open_. catchUp queues itself again while text is left, and each of
 * its turns ends in sweep, which releases or restores documents by their distance from the
 * viewport. built_ and tail_ must describe the same text, so a text that does not continue the old
 * one resets them through restart.
 */
#include "features/ai_chat/chat/streaming_markdown.h"

#include <QElapsedTimer>
#include <QFontInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "features/ai_chat/chat/bubble_markdown_view.h"

namespace idealoom::chat_screen_internal {

StreamingMarkdown::StreamingMarkdown(MakeView makeView, Shown shown, QWidget* parent)
    : QWidget(parent), makeView_(std::move(makeView)), shown_(std::move(shown)) {
    setObjectName(QStringLiteral("message_streaming_body"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    open_ = makeView_(QString(), this);
    open_->setObjectName(QStringLiteral("message_markdown_part"));
    column_->addWidget(open_);
    open_->hide();
    // The gap a paragraph leaves below it, between the documents and the growing block.
    column_->setSpacing(int(std::lround(QFontInfo(open_->font()).pixelSize() * 0.6)));
}

void StreamingMarkdown::setText(const QString& text, bool growing) {
    // Checked before text_ and head_ are replaced, as it compares with the text built so far.
    if (!continues(text))
        restart();
    text_ = text;
    growing_ = growing;
    head_ = text.left(64);
    setProperty("markdown", text);
    // Built on the next turn of the loop: the change's own turn has the copying of the thread.
    queueCatchUp();
}

void StreamingMarkdown::catchUp() {
    catchUpQueued_ = false;
    QElapsedTimer spent;
    spent.start();
    while (built_ < text_.size()) {
        const qsizetype slice = std::min(sliceSize, text_.size() - built_);
        for (const QString& piece : growth_.append(QStringView(text_).mid(built_, slice))) append(piece);
        built_ += slice;
        // The clock is read after a slice, so a turn with text left builds at least one, even if
        // that slice alone takes over 4 ms.
        if (spent.elapsed() >= frameBudgetMs)
            break;
    }
    tail_ = text_.mid(std::max<qsizetype>(0, built_ - 64), std::min<qsizetype>(64, built_));
    const bool behind = built_ < text_.size();
    // No further text will close the last block, so growth_ is flushed, once, when an ended reply
    // is fully built.
    if (!behind && !growing_ && !finished_) {
        append(growth_.finish());
        finished_ = true;
    }
    const QString open = behind ? QString() : shown_(growth_.open());
    if (open_->data() != open)
        open_->setMarkdown(open);
    open_->setVisible(!open.trimmed().isEmpty());
    setProperty("caughtUp", isCaughtUp());
    if (behind)
        queueCatchUp();
    sweep();
}

void StreamingMarkdown::sweep() {
    if (!list_) {
        for (QWidget* up = parentWidget(); up && !list_; up = up->parentWidget())
            list_ = qobject_cast<QScrollArea*>(up);
        if (!list_)
            return;
        connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { sweep(); });
    }
    QWidget* viewport = list_->viewport();
    const int screen = viewport->height();
    // Let go beyond four screens, built again within two: a list that scrolls after a
    // growing reply does not build and drop the same document by turns.
    const QRect near = viewport->rect().adjusted(0, -2 * screen, 0, 2 * screen);
    const QRect kept = viewport->rect().adjusted(0, -4 * screen, 0, 4 * screen);
    bool restored = false;
    // Adding on the left avoids unsigned wrap-around: with 16 documents none is looked at, with 18
    // only 0 and 1.
    for (std::size_t i = 0; i + keptNewest < documents_.size(); ++i) {
        BubbleMarkdownView* document = documents_[i];
        const QRect at(document->mapTo(viewport, QPoint()), document->size());
        if (!at.intersects(kept)) {
            document->releaseDocument();
        } else if (document->isDocumentReleased() && at.intersects(near)) {
            // One restore a turn; the others wait for the queued catchUp, which sweeps again,
            // while this loop goes on releasing.
            if (restored) {
                queueCatchUp();
                continue;
            }
            document->restoreDocument();
            restored = true;
        }
    }
}

void StreamingMarkdown::queueCatchUp() {
    if (catchUpQueued_)
        return;
    catchUpQueued_ = true;
    QTimer::singleShot(0, this, [this] { catchUp(); });
}

void StreamingMarkdown::append(const QString& piece) {
    if (piece.isEmpty())
        return;
    // The size is checked before the append: a document of 16,000 characters still takes a piece
    // of 3,000, and the next piece opens a new document.
    if (documents_.empty() || documents_.back()->data().size() >= documentSize) {
        BubbleMarkdownView* document = makeView_(QString(), this);
        document->setObjectName(QStringLiteral("message_markdown_part"));
        // open_ stays last in the column, as this index lies before it.
        column_->insertWidget(int(documents_.size()), document);
        documents_.push_back(document);
    }
    documents_.back()->appendBlocks(shown_(piece));
    documents_.back()->show();
}

void StreamingMarkdown::restart() {
    for (BubbleMarkdownView* document : documents_) {
        document->hide();
        document->deleteLater();
    }
    documents_.clear();
    growth_ = GrowingMarkdown();
    built_ = 0;
    finished_ = false;
    tail_.clear();
}

// Compares only two samples. With built_ at 100, tail_ holds characters 36 to 99, and the new text
// must match it there and match head_ at its start.
bool StreamingMarkdown::continues(const QString& text) const {
    if (text.size() < built_)
        return false;
    return text.startsWith(head_) && QStringView(text).mid(built_ - tail_.size(), tail_.size()) == tail_;
}

}  // namespace idealoom::chat_screen_internal
