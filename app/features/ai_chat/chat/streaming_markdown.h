#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "widgets/growing_markdown.h"

class QScrollArea;
class QVBoxLayout;

namespace idealoom::chat_screen_internal {

class BubbleMarkdownView;

// A reply while it streams: the blocks that are complete are built once and appended to the last
// of a row of documents that only grow (GrowingMarkdown finds them; a document holds some 16 K
// characters, as Qt's cost of adding a code box or table grows with the boxes a document holds),
// and the block still growing is shown below them in a small view built again as it grows. Each
// change builds what arrived since the one before, a few milliseconds of it on each turn of the
// loop; a reply that comes faster is caught up on the turns after, the growing block hidden
// meanwhile. Documents more than four screens away from what the list shows are let go and kept
// as text at their height, and built again as they come within two, so a long reply holds its
// text and a few laid-out documents, not the layout of every block.
class StreamingMarkdown : public QWidget {
public:
    using MakeView = std::function<BubbleMarkdownView*(const QString&, QWidget*)>;
    using Shown = std::function<QString(const QString&)>;

    StreamingMarkdown(MakeView makeView, Shown shown, QWidget* parent);

    // The whole reply so far; `growing` is false once it has ended.
    void setText(const QString& text, bool growing);
    // All of the text is built and shown.
    bool isCaughtUp() const { return built_ == text_.size() && (growing_ || finished_); }

private:
    static constexpr qsizetype sliceSize = 2 * 1024;
    static constexpr qsizetype documentSize = 16 * 1024;
    static constexpr std::size_t keptNewest = 16;
    static constexpr qint64 frameBudgetMs = 4;

    void catchUp();
    // Lets go of the documents far from what the list shows and builds again, one a turn, those
    // that came near. The newest documents are always kept: the last one still grows, and a list
    // that follows a fast reply reaches the ones before it a little later.
    void sweep();
    void queueCatchUp();
    void append(const QString& piece);
    void restart();
    // Only the end of a reply grows; anything else (another text) is built anew.
    bool continues(const QString& text) const;

    MakeView makeView_;
    Shown shown_;
    QVBoxLayout* column_;
    QPointer<QScrollArea> list_;
    std::vector<BubbleMarkdownView*> documents_;
    BubbleMarkdownView* open_;
    GrowingMarkdown growth_;
    QString text_;
    bool growing_ = true;
    bool finished_ = false;
    bool catchUpQueued_ = false;
    qsizetype built_ = 0;  // characters of text_ handed to growth_
    QString head_;         // the first characters, and the last built, to tell a continuation
    QString tail_;
};

}  // namespace idealoom::chat_screen_internal
