#include "features/ai_chat/chat/chat_screen.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ai/session/ai_settings_provider.h"
#include "ai/ui/ai_error_card.h"
#include "ai/ui/ai_run_status.h"
#include "core/util/bidi_isolation.h"
#include "core/util/markdown_styled_html.h"
#include "features/editor/editor.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "widgets/content_rendering.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/growing_markdown.h"
#include "widgets/math_markdown_view.h"
#include "widgets/rich_content_view.h"

namespace idealoom {

namespace {

namespace glyph {
constexpr char16_t back = 0xE5C4;
constexpr char16_t sweep = 0xF0FF;  // cleaning_services
constexpr char16_t send = 0xE163;
constexpr char16_t stop = 0xE047;
constexpr char16_t textColor = 0xE23C;  // format_color_text
constexpr char16_t copy = 0xE14D;
constexpr char16_t remove = 0xE872;
constexpr char16_t expandLess = 0xE5CE;
constexpr char16_t expandMore = 0xE5CF;
}  // namespace glyph

// A reply this long is built by blocks over a few frames also when it is opened after it ended.
constexpr qsizetype builtByBlocksFrom = 64 * 1024;

// Line heights of a reply's body and of its reasoning: multiples of the line's natural height,
// not of the font size, as every line height of the program's text views.
constexpr qreal chatBodyLineHeight = 1.45;
constexpr qreal reasoningLineHeight = 1.35;

// Blank without copying: a growing reasoning is looked at after every chunk.
bool isBlankText(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

QColor withAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

// A flat icon button whose glyph follows the theme's text colour, or a colour the caller keeps.
class GlyphButton : public QToolButton {
public:
    GlyphButton(const QString& key, char16_t glyphCode, const QString& tooltip, int pixelSize, QWidget* parent)
        : QToolButton(parent), glyph_(glyphCode), pixelSize_(pixelSize) {
        setObjectName(key);
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setIconSize(QSize(pixelSize, pixelSize));
        repaintGlyph();
    }
    void setGlyphColor(std::optional<QColor> color) {
        color_ = std::move(color);
        repaintGlyph();
    }

protected:
    void changeEvent(QEvent* event) override {
        QToolButton::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            repaintGlyph();
    }

private:
    void repaintGlyph() { setIcon(glyphIcon(glyph_, color_.value_or(chromeScheme(this).onSurface), pixelSize_)); }

    char16_t glyph_;
    int pixelSize_;
    std::optional<QColor> color_;
};

// "</b>" and the like: a styled version that really carries inline styles.
const QRegularExpression& inlineStyleTag() {
    static const QRegularExpression pattern(QStringLiteral("</(b|i|u|s|mark)>"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Markdown that a styled version would show as raw marks.
const QRegularExpression& rawMarkdown() {
    static const QRegularExpression pattern(QStringLiteral(R"(\*\*|~~|(^|>)\s*#{1,6}\s|(^|>)\s*\*\s)"));
    return pattern;
}

}  // namespace

namespace chat_screen_internal {

// A model's reasoning as selectable plain text at its own line height. It grows at its end while
// the model thinks; only what arrived since the last change is added to the document.
class ReasoningText : public QTextBrowser {
public:
    explicit ReasoningText(QWidget* parent) : QTextBrowser(parent) {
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
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fitToDocument(); });
    }

    // The reasoning so far, trimmed as it is shown, its bidirectional controls isolated.
    void setReasoning(const QString& reasoning) {
        qsizetype start = 0;
        while (start < reasoning.size() && reasoning.at(start).isSpace()) ++start;
        qsizetype end = reasoning.size();
        while (end > start && reasoning.at(end - 1).isSpace()) --end;
        const bool continues = start == start_ && end >= end_ && reasoning.size() >= end_ &&
                               QStringView(reasoning).mid(start_, head_.size()) == head_;
        if (!continues) {
            document()->clear();
            QTextCursor cursor(document());
            QTextBlockFormat format;
            format.setLineHeight(reasoningLineHeight * 100, QTextBlockFormat::ProportionalHeight);
            cursor.setBlockFormat(format);
            start_ = start;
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

    QSize sizeHint() const override { return {200, minimumHeight()}; }
    QSize minimumSizeHint() const override { return {50, minimumHeight()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QTextBrowser::resizeEvent(event);
        fitToDocument();
    }

private:
    void fitToDocument() {
        const int height = int(std::ceil(document()->size().height()));
        if (minimumHeight() == height)
            return;
        setMinimumHeight(height);
        setMaximumHeight(height);
        updateGeometry();
    }

    qsizetype start_ = -1;  // the shown stretch of the reasoning
    qsizetype end_ = -1;
    QString head_;  // its first characters, to tell a continuation
};

// The reasoning of a reply behind a "Reasoning" header. Open at first while the model is only
// thinking; a tap is the user's choice from then on.
class ReasoningDisclosure : public QWidget {
public:
    explicit ReasoningDisclosure(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("reasoning_disclosure"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 4);
        column->setSpacing(2);
        toggle_ = new QToolButton(this);
        toggle_->setObjectName(QStringLiteral("reasoning-toggle"));
        toggle_->setText(QStringLiteral("Reasoning"));
        toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle_->setAutoRaise(true);
        toggle_->setCursor(Qt::PointingHandCursor);
        toggle_->setIconSize(QSize(16, 16));
        QFont font = toggle_->font();
        font.setPixelSize(12);
        font.setWeight(QFont::Medium);
        toggle_->setFont(font);
        column->addWidget(toggle_, 0, Qt::AlignLeft);
        text_ = new ReasoningText(this);
        QFont small = text_->font();
        small.setPixelSize(12);
        text_->setFont(small);
        auto* indented = new QHBoxLayout;
        indented->setContentsMargins(18, 0, 0, 0);
        indented->addWidget(text_);
        column->addLayout(indented);
        connect(toggle_, &QToolButton::clicked, this, [this] {
            choice_ = !expanded();
            refresh();
        });
    }

    void setContent(const QString& reasoning, const QColor& textColor, bool startsOpen) {
        reasoning_ = reasoning;
        textColor_ = textColor;
        startsOpen_ = startsOpen;
        refresh();
    }
    bool expanded() const { return choice_.value_or(startsOpen_); }

private:
    void refresh() {
        const QColor muted = withAlpha(textColor_, 150);
        toggle_->setIcon(glyphIcon(expanded() ? glyph::expandLess : glyph::expandMore, muted, 16));
        QPalette palette = toggle_->palette();
        palette.setColor(QPalette::ButtonText, muted);
        palette.setColor(QPalette::WindowText, muted);
        toggle_->setPalette(palette);
        toggle_->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(muted.name(QColor::HexArgb)));
        text_->setReasoning(reasoning_);
        if (shownColor_ != muted) {
            shownColor_ = muted;
            QPalette textPalette = text_->palette();
            textPalette.setColor(QPalette::Text, muted);
            text_->setPalette(textPalette);
        }
        text_->setVisible(expanded());
    }

    QToolButton* toggle_;
    ReasoningText* text_;
    QString reasoning_;
    QColor textColor_;
    QColor shownColor_;
    bool startsOpen_ = false;
    std::optional<bool> choice_;
};

// The coloured box of one message; the corner at the bottom on the speaker's side is sharper.
class BubbleBox : public QWidget {
public:
    BubbleBox(bool fromUser, QWidget* parent) : QWidget(parent), fromUser_(fromUser) {
        setObjectName(QStringLiteral("message_bubble_box"));
        setAttribute(Qt::WA_StyledBackground, false);
    }
    QColor fill() const {
        const platform::ColorScheme& scheme = chromeScheme(this);
        return fromUser_ ? scheme.primaryContainer : scheme.surfaceContainerHigh;
    }
    QColor textColor() const {
        const platform::ColorScheme& scheme = chromeScheme(this);
        return fromUser_ ? scheme.onPrimaryContainer : scheme.onSurface;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        constexpr qreal big = 18;
        constexpr qreal small = 4;
        const qreal bottomLeft = fromUser_ ? big : small;
        const qreal bottomRight = fromUser_ ? small : big;
        QPainterPath path;
        path.moveTo(r.left() + big, r.top());
        path.lineTo(r.right() - big, r.top());
        path.arcTo(r.right() - 2 * big, r.top(), 2 * big, 2 * big, 90, -90);
        path.lineTo(r.right(), r.bottom() - bottomRight);
        path.arcTo(r.right() - 2 * bottomRight, r.bottom() - 2 * bottomRight, 2 * bottomRight, 2 * bottomRight, 0, -90);
        path.lineTo(r.left() + bottomLeft, r.bottom());
        path.arcTo(r.left(), r.bottom() - 2 * bottomLeft, 2 * bottomLeft, 2 * bottomLeft, 270, -90);
        path.lineTo(r.left(), r.top() + big);
        path.arcTo(r.left(), r.top(), 2 * big, 2 * big, 180, -90);
        path.closeSubpath();
        painter.fillPath(path, fill());
    }

private:
    bool fromUser_;
};

// The Markdown view of a bubble, as tall as its document.
class BubbleMarkdownView : public MathMarkdownView {
public:
    using MathMarkdownView::MathMarkdownView;

    void setMarkdown(const QString& markdown) {
        setData(markdown);
        settle();
    }
    void appendBlocks(const QString& markdown) {
        MathMarkdownView::appendBlocks(markdown);
        settle();
    }
    // Makes the height that of the document as drawn.
    void settle() {
        if (watchedLayout_ != document()->documentLayout()) {
            watchedLayout_ = document()->documentLayout();
            connect(watchedLayout_, &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { fitToDocument(); });
        }
        fitToDocument();
    }

    // The height is that of the document as laid out at the view's own width (kept as the minimum
    // height by the view), not that of a copy laid out again for every question of the layout:
    // cheaper for a growing reply, and a copy can wrap differently from what is drawn.
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override {
        const int width = int(std::ceil(document()->idealWidth())) + 2 * frameWidth();
        return {std::clamp(width, 200, 600), minimumHeight()};
    }

protected:
    void changeEvent(QEvent* event) override {
        MathMarkdownView::changeEvent(event);
        settle();
    }
    void showEvent(QShowEvent* event) override {
        MathMarkdownView::showEvent(event);
        settle();
    }
    void resizeEvent(QResizeEvent* event) override {
        MathMarkdownView::resizeEvent(event);
        fitToDocument();
    }

private:
    void fitToDocument() {
        if (isDocumentReleased())
            return;
        const int height = int(std::ceil(document()->size().height())) + 2 * frameWidth();
        if (minimumHeight() == height)
            return;
        setMinimumHeight(height);
        updateGeometry();
    }

    QPointer<QAbstractTextDocumentLayout> watchedLayout_;
};

// A restyled message's view, as tall as its text laid out at the width it is given. The view's own
// minimum follows the width it had when that was asked (a new view's default width of a hundred
// pixels makes a paragraph dozens of lines tall), and the list would keep that height below the
// last message; here the height is fitted again whenever the width changes.
class BubbleRichView : public RichContentView {
public:
    using RichContentView::RichContentView;

    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override { return {RichContentView::sizeHint().width(), minimumHeight()}; }
    QSize minimumSizeHint() const override { return {0, minimumHeight()}; }

    void setShownText(const QString& text) {
        setText(text);
        fitToWidth();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        RichContentView::resizeEvent(event);
        fitToWidth();
    }
    void changeEvent(QEvent* event) override {
        RichContentView::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            fitToWidth();
    }
    void showEvent(QShowEvent* event) override {
        RichContentView::showEvent(event);
        fitToWidth();
    }

private:
    void fitToWidth() {
        const int height = heightForWidth(std::max(1, width()));
        if (minimumHeight() == height && maximumHeight() == height)
            return;
        setFixedHeight(height);
        updateGeometry();
    }
};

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

    StreamingMarkdown(MakeView makeView, Shown shown, QWidget* parent)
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

    // The whole reply so far; `growing` is false once it has ended.
    void setText(const QString& text, bool growing) {
        if (!continues(text))
            restart();
        text_ = text;
        growing_ = growing;
        head_ = text.left(64);
        setProperty("markdown", text);
        // Built on the next turn of the loop: the change's own turn has the copying of the thread.
        queueCatchUp();
    }
    // All of the text is built and shown.
    bool isCaughtUp() const { return built_ == text_.size() && (growing_ || finished_); }

private:
    static constexpr qsizetype sliceSize = 2 * 1024;
    static constexpr qsizetype documentSize = 16 * 1024;
    static constexpr std::size_t keptNewest = 16;
    static constexpr qint64 frameBudgetMs = 4;

    void catchUp() {
        catchUpQueued_ = false;
        QElapsedTimer spent;
        spent.start();
        while (built_ < text_.size()) {
            const qsizetype slice = std::min(sliceSize, text_.size() - built_);
            for (const QString& piece : growth_.append(QStringView(text_).mid(built_, slice))) append(piece);
            built_ += slice;
            if (spent.elapsed() >= frameBudgetMs)
                break;
        }
        tail_ = text_.mid(std::max<qsizetype>(0, built_ - 64), std::min<qsizetype>(64, built_));
        const bool behind = built_ < text_.size();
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

    // Lets go of the documents far from what the list shows and builds again, one a turn, those
    // that came near. The newest documents are always kept: the last one still grows, and a list
    // that follows a fast reply reaches the ones before it a little later.
    void sweep() {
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
        for (std::size_t i = 0; i + keptNewest < documents_.size(); ++i) {
            BubbleMarkdownView* document = documents_[i];
            const QRect at(document->mapTo(viewport, QPoint()), document->size());
            if (!at.intersects(kept)) {
                document->releaseDocument();
            } else if (document->isDocumentReleased() && at.intersects(near)) {
                if (restored) {
                    queueCatchUp();
                    continue;
                }
                document->restoreDocument();
                restored = true;
            }
        }
    }

    void queueCatchUp() {
        if (catchUpQueued_)
            return;
        catchUpQueued_ = true;
        QTimer::singleShot(0, this, [this] { catchUp(); });
    }

    void append(const QString& piece) {
        if (piece.isEmpty())
            return;
        if (documents_.empty() || documents_.back()->data().size() >= documentSize) {
            BubbleMarkdownView* document = makeView_(QString(), this);
            document->setObjectName(QStringLiteral("message_markdown_part"));
            column_->insertWidget(int(documents_.size()), document);
            documents_.push_back(document);
        }
        documents_.back()->appendBlocks(shown_(piece));
        documents_.back()->show();
    }

    void restart() {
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

    // Only the end of a reply grows; anything else (another text) is built anew.
    bool continues(const QString& text) const {
        if (text.size() < built_)
            return false;
        return text.startsWith(head_) && QStringView(text).mid(built_ - tail_.size(), tail_.size()) == tail_;
    }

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

// One message as a speech bubble: reasoning, body (rich, Markdown with math, or a waiting mark)
// and, once finished, a footer with the model, the time and the message's actions.
//
// Element keys: message_bubble (property messageId), message_bubble_box, reasoning_disclosure,
// message_markdown_body, message_rich_body, message_thinking, message_style_editor
// (message_edit_cancel, message_edit_done), message_footer (message_model_badge, message_time,
// message_style_button, message_copy_button, message_delete_button), message_progress.
class MessageBubble : public QWidget {
public:
    MessageBubble(ChatMessage message, QPointer<ChatNotifier> notifier, std::optional<QString> mapId,
                  std::optional<QString> nodeId, QWidget* parent)
        : QWidget(parent),
          message_(std::move(message)),
          notifier_(std::move(notifier)),
          mapId_(std::move(mapId)),
          nodeId_(std::move(nodeId)) {
        setObjectName(QStringLiteral("message_bubble"));
        setProperty("messageId", message_.id());
        const bool fromUser = message_.role() == MessageRole::user;
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        box_ = new BubbleBox(fromUser, this);
        if (fromUser)
            row->addStretch(1);
        row->addWidget(box_, 0);
        if (!fromUser)
            row->addStretch(1);
        column_ = new QVBoxLayout(box_);
        column_->setContentsMargins(14, 10, 14, 8);
        column_->setSpacing(4);
        refresh();
    }

    ~MessageBubble() override { releaseController(); }

    const ChatMessage& message() const { return message_; }

    void setMessage(const ChatMessage& message) {
        if (message.isSameObject(message_))
            return;
        message_ = message;
        refresh();
    }

    // A message whose row could not be written: the footer says so, with why as its tooltip.
    void setUnsaved(const std::optional<QString>& why) {
        if (why == unsaved_)
            return;
        unsaved_ = why;
        refreshFooter(box_->textColor());
    }

    void setMaxBubbleWidth(int width) {
        if (box_->maximumWidth() == width)
            return;
        box_->setMaximumWidth(width);
        for (QWidget* body : {body_, static_cast<QWidget*>(footer_)}) {
            if (body)
                body->setMaximumWidth(std::max(0, width - 28));
        }
        fitWidth();
    }

protected:
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !restyling_) {
            restyling_ = true;
            bodyKind_ = BodyKind::none;  // the Markdown style carries colours: build it anew
            refresh();
            restyling_ = false;
        }
    }

private:
    enum class BodyKind { none, editor, rich, markdown, streaming, waiting };

    BodyKind wantedBody() const {
        if (editing_)
            return BodyKind::editor;
        if (!message_.content().isEmpty() || !message_.isStreaming()) {
            const std::optional<QString>& html = message_.contentHtml();
            if (html && !html->trimmed().isEmpty())
                return BodyKind::rich;
            // A reply that streamed in here keeps its pieces when it ends: building the whole
            // document again would stall the window for a long reply. A long one opened later is
            // built the same way, over a few frames, instead of whole in one.
            const bool byBlocks = message_.isStreaming() || bodyKind_ == BodyKind::streaming ||
                                  message_.content().size() >= builtByBlocksFrom;
            return byBlocks ? BodyKind::streaming : BodyKind::markdown;
        }
        return BodyKind::waiting;
    }

    // Text of more than a short line (tables, code, paragraphs) gets the whole width a bubble may
    // take; a short message keeps a bubble of its own size.
    void fitWidth() {
        const QString& content = message_.content();
        const bool wide = editing_ || content.size() > 60 || content.contains(QLatin1Char('\n'));
        box_->setMinimumWidth(wide ? box_->maximumWidth() : 0);
    }

    // A model's text as the bubble draws it: its bidirectional controls order nothing but
    // themselves, so a right-to-left override cannot show a reply's words reversed.
    QString shownText(const QString& text) const {
        return message_.role() == MessageRole::user ? text : isolateBidiControls(text);
    }

    void refresh() {
        fitWidth();
        const QColor text = box_->textColor();
        QPalette palette = box_->palette();
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Text, text);
        box_->setPalette(palette);
        refreshReasoning(text);
        refreshBody(text);
        refreshFooter(text);
        refreshProgress();
        box_->update();
    }

    void refreshReasoning(const QColor& text) {
        const QString reasoning = message_.reasoning().value_or(QString());
        if (isBlankText(reasoning)) {
            if (reasoning_) {
                reasoning_->deleteLater();
                reasoning_->hide();
                reasoning_ = nullptr;
            }
            return;
        }
        if (!reasoning_) {
            reasoning_ = new ReasoningDisclosure(box_);
            column_->insertWidget(0, reasoning_);
        }
        reasoning_->setContent(reasoning, text, message_.content().isEmpty() && message_.isStreaming());
    }

    static MarkdownTextStyle bodyStyle(const QColor& text) {
        MarkdownTextStyle style;
        style.color = text;
        style.lineHeight = chatBodyLineHeight;
        return style;
    }

    // A selectable Markdown view in the bubble's look, drawn over the bubble's own colour.
    BubbleMarkdownView* makeMarkdownView(const QString& markdown, QWidget* parent) const {
        const QColor text = box_->textColor();
        auto* view = new BubbleMarkdownView(markdown, bodyStyle(text), markdownSheet(text), true);
        view->setParent(parent);
        view->setFrameShape(QFrame::NoFrame);
        view->setAutoFillBackground(false);
        view->viewport()->setAutoFillBackground(false);
        view->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; padding: 0; }"));
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->settle();
        return view;
    }

    MarkdownStyleSheet markdownSheet(const QColor& text) const {
        const platform::ColorScheme& scheme = chromeScheme(this);
        MarkdownStyleSheet sheet = MarkdownStyleSheet::fromStyle(bodyStyle(text));
        const qreal headingSizes[] = {20, 18, 16};
        for (std::size_t level = 0; level < 3; ++level) {
            MarkdownTextStyle heading;
            heading.pixelSize = headingSizes[level];
            heading.weight = 700;
            sheet.headings[level] = heading;
        }
        const QColor tint = withAlpha(scheme.onSurface, 20);
        MarkdownTextStyle code;
        code.family = QStringLiteral("DejaVu Sans Mono");
        code.pixelSize = 12;
        code.background = tint;
        sheet.code = code;
        MarkdownTextStyle em;
        em.italic = true;
        sheet.em = em;
        MarkdownTextStyle strong;
        strong.weight = 700;
        sheet.strong = strong;
        sheet.codeBlockBackground = tint;
        sheet.codeBlockRadius = 4;
        return sheet;
    }

    void refreshBody(const QColor& text) {
        const BodyKind kind = wantedBody();
        if (kind == bodyKind_ && body_) {
            updateBody(kind);
            return;
        }
        if (body_) {
            body_->hide();
            body_->setObjectName(QString());
            body_->deleteLater();
            body_ = nullptr;
        }
        bodyKind_ = kind;
        switch (kind) {
        case BodyKind::editor:
            body_ = buildEditor();
            break;
        case BodyKind::rich: {
            RichContentView::Options options;
            QFont font = box_->font();
            options.style = RichTextStyle{font, text, QColor(), chatBodyLineHeight};
            auto* view = new BubbleRichView(shownText(*message_.contentHtml()), options, box_);
            view->setObjectName(QStringLiteral("message_rich_body"));
            body_ = view;
            break;
        }
        case BodyKind::markdown: {
            BubbleMarkdownView* view = makeMarkdownView(shownText(message_.content()), box_);
            view->setObjectName(QStringLiteral("message_markdown_body"));
            body_ = view;
            break;
        }
        case BodyKind::streaming: {
            auto* view =
                new StreamingMarkdown([this](const QString& markdown,
                                             QWidget* parent) { return makeMarkdownView(markdown, parent); },
                                      [this](const QString& part) { return shownText(part); }, box_);
            view->setText(message_.content(), message_.isStreaming());
            body_ = view;
            break;
        }
        case BodyKind::waiting: {
            auto* label = new QLabel(box_);
            label->setObjectName(QStringLiteral("message_thinking"));
            QFont font = label->font();
            font.setItalic(true);
            label->setFont(font);
            body_ = label;
            updateBody(kind);
            break;
        }
        case BodyKind::none:
            break;
        }
        if (!body_)
            return;
        body_->setMaximumWidth(std::max(0, box_->maximumWidth() - 28));
        column_->insertWidget(reasoning_ ? 1 : 0, body_);
        body_->show();
    }

    void updateBody(BodyKind kind) {
        switch (kind) {
        case BodyKind::rich:
            if (auto* view = static_cast<BubbleRichView*>(body_);
                view->text() != shownText(*message_.contentHtml()))
                view->setShownText(shownText(*message_.contentHtml()));
            break;
        case BodyKind::markdown:
            if (auto* view = static_cast<BubbleMarkdownView*>(body_);
                view->data() != shownText(message_.content()))
                view->setMarkdown(shownText(message_.content()));
            break;
        case BodyKind::streaming:
            static_cast<StreamingMarkdown*>(body_)->setText(message_.content(), message_.isStreaming());
            break;
        case BodyKind::waiting: {
            const bool thinking = !isBlankText(message_.reasoning().value_or(QString()));
            static_cast<QLabel*>(body_)->setText(thinking ? QStringLiteral("Thinking…") : QStringLiteral("…"));
            break;
        }
        case BodyKind::editor:
        case BodyKind::none:
            break;
        }
    }

    void refreshFooter(const QColor& text) {
        const bool shown = !message_.isStreaming() && !editing_;
        if (!shown) {
            if (footer_)
                footer_->hide();
            return;
        }
        if (!footer_) {
            footer_ = new QWidget(box_);
            footer_->setObjectName(QStringLiteral("message_footer"));
            auto* row = new QHBoxLayout(footer_);
            row->setContentsMargins(0, 2, 0, 0);
            row->setSpacing(2);
            row->addStretch(1);
            badge_ = new QLabel(footer_);
            badge_->setObjectName(QStringLiteral("message_model_badge"));
            QFont small = badge_->font();
            small.setPixelSize(11);
            badge_->setFont(small);
            badge_->setMaximumWidth(180);
            row->addWidget(badge_);
            time_ = new QLabel(footer_);
            time_->setObjectName(QStringLiteral("message_time"));
            time_->setFont(small);
            row->addSpacing(4);
            row->addWidget(time_);
            unsavedLabel_ = new QLabel(QStringLiteral("Not saved"), footer_);
            unsavedLabel_->setObjectName(QStringLiteral("message_unsaved"));
            unsavedLabel_->setFont(small);
            row->addSpacing(4);
            row->addWidget(unsavedLabel_);
            styleButton_ = new GlyphButton(QStringLiteral("message_style_button"), glyph::textColor,
                                           QStringLiteral("Style text"), 16, footer_);
            copyButton_ = new GlyphButton(QStringLiteral("message_copy_button"), glyph::copy, QStringLiteral("Copy message"),
                                          16, footer_);
            deleteButton_ = new GlyphButton(QStringLiteral("message_delete_button"), glyph::remove,
                                            QStringLiteral("Delete message"), 16, footer_);
            for (QToolButton* button : {styleButton_, copyButton_, deleteButton_})
                row->addWidget(button);
            connect(styleButton_, &QToolButton::clicked, this, [this] { startEditing(); });
            connect(copyButton_, &QToolButton::clicked, this, [this] { copyMessage(); });
            connect(deleteButton_, &QToolButton::clicked, this,
                    [this] { platform::spawnDetached(confirmDelete(QPointer<MessageBubble>(this))); });
            column_->addWidget(footer_);
        }
        const QColor actionColor = withAlpha(text, 170);
        for (GlyphButton* button : {styleButton_, copyButton_, deleteButton_})
            button->setGlyphColor(actionColor);
        const QString model = message_.modelName().value_or(QString());
        const bool badge = message_.role() != MessageRole::user && !model.trimmed().isEmpty();
        badge_->setVisible(badge);
        if (badge) {
            badge_->setText(badge_->fontMetrics().elidedText(model, Qt::ElideRight, 170));
            badge_->setToolTip(model);
            badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 1px 6px; }")
                                      .arg(withAlpha(text, 200).name(QColor::HexArgb),
                                           withAlpha(text, 24).name(QColor::HexArgb)));
        }
        time_->setText(message_.createdAt().toQDateTime().toString(QStringLiteral("HH:mm")));
        unsavedLabel_->setVisible(unsaved_.has_value());
        if (unsaved_) {
            unsavedLabel_->setToolTip(QStringLiteral("This message is not stored (") + *unsaved_ +
                                      QStringLiteral(") and will be gone after a restart."));
            unsavedLabel_->setStyleSheet(QStringLiteral("QLabel { color: %1; font-weight: 600; }")
                                             .arg(chromeScheme(this).error.name()));
        }
        time_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(withAlpha(text, 170).name(QColor::HexArgb)));
        footer_->show();
    }

    void refreshProgress() {
        if (message_.isStreaming()) {
            if (!progress_) {
                progress_ = new platform::BusyIndicator(box_, 14);
                progress_->setObjectName(QStringLiteral("message_progress"));
                column_->addWidget(progress_, 0, Qt::AlignLeft);
            }
            progress_->show();
            return;
        }
        if (progress_) {
            progress_->hide();
            progress_->deleteLater();
            progress_ = nullptr;
        }
    }

    // The styled version when it really is one, else the Markdown turned into styled HTML.
    QString contentAsHtml() const {
        const std::optional<QString>& html = message_.contentHtml();
        if (html && html->contains(inlineStyleTag()) && !html->contains(rawMarkdown()))
            return *html;
        return markdownToStyledHtml(message_.content());
    }

    QWidget* buildEditor() {
        auto* holder = new QWidget(box_);
        holder->setObjectName(QStringLiteral("message_style_editor"));
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* editor = new InlineStyleEditor(editController_, InlineStyleEditor::chatRestyle(), holder);
        column->addWidget(editor);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), holder);
        cancel->setObjectName(QStringLiteral("message_edit_cancel"));
        auto* done = new QPushButton(QStringLiteral("Done"), holder);
        done->setObjectName(QStringLiteral("message_edit_done"));
        done->setProperty("variant", QStringLiteral("filled"));
        buttons->addWidget(cancel);
        buttons->addWidget(done);
        column->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, [this] { cancelEditing(); });
        connect(done, &QPushButton::clicked, this, [this] { saveEditing(); });
        return holder;
    }

    void startEditing() {
        releaseController();
        editController_ = new InlineStyleController(contentAsHtml());
        editing_ = true;
        refresh();
    }

    void saveEditing() {
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        platform::afterFrame(this, [this] {
            if (!editController_)
                return;
            const std::optional<QString> html = editController_->toHtml();
            if (notifier_)
                platform::spawnDetached(notifier_->editMessageHtml(message_.id(), html, mapId_, nodeId_));
            releaseController();
            editing_ = false;
            refresh();
        });
    }

    void cancelEditing() {
        releaseController();
        editing_ = false;
        refresh();
    }

    void releaseController() {
        if (editController_)
            editController_->dispose();
        editController_ = nullptr;
    }

    void copyMessage() {
        QApplication::clipboard()->setText(message_.content());
        if (platform::OverlayHost* host = platform::OverlayHost::of(this); host && isVisible())
            platform::showNotice(host, QStringLiteral("Copied"), platform::NoticeOptions::lasting(std::chrono::seconds(1)));
    }

    static QCoro::Task<void> confirmDelete(QPointer<MessageBubble> self) {
        const bool yes = co_await platform::confirm(platform::OverlayHost::of(self), QStringLiteral("Delete message?"),
                                                    QStringLiteral("This deletes only this message from the conversation."),
                                                    QStringLiteral("Delete"), true);
        if (!yes || !self || !self->notifier_)
            co_return;
        co_await self->notifier_->deleteMessage(self->message_.id(), self->mapId_, self->nodeId_);
    }

    ChatMessage message_;
    QPointer<ChatNotifier> notifier_;
    std::optional<QString> mapId_;
    std::optional<QString> nodeId_;
    BubbleBox* box_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    ReasoningDisclosure* reasoning_ = nullptr;
    QWidget* body_ = nullptr;
    BodyKind bodyKind_ = BodyKind::none;
    QWidget* footer_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* time_ = nullptr;
    QLabel* unsavedLabel_ = nullptr;
    std::optional<QString> unsaved_;
    GlyphButton* styleButton_ = nullptr;
    GlyphButton* copyButton_ = nullptr;
    GlyphButton* deleteButton_ = nullptr;
    platform::BusyIndicator* progress_ = nullptr;
    QPointer<InlineStyleController> editController_;
    bool editing_ = false;
    bool restyling_ = false;
};

// Send, or while a reply is being generated a stop button inside a progress ring.
class SendButton : public QStackedWidget {
public:
    SendButton(std::function<void()> onSend, std::function<void()> onStop, QWidget* parent) : QStackedWidget(parent) {
        setObjectName(QStringLiteral("chat_send_stack"));
        send_ = new GlyphButton(QStringLiteral("chat_send_button"), glyph::send, QStringLiteral("Send"), 20, this);
        send_->setProperty("variant", QStringLiteral("filled"));
        send_->setAutoRaise(false);
        send_->setFixedSize(40, 40);
        stopHolder_ = new QWidget(this);
        stopHolder_->setFixedSize(40, 40);
        stop_ = new GlyphButton(QStringLiteral("chat-stop-button"), glyph::stop, QStringLiteral("Stop generating"), 16,
                                stopHolder_);
        stop_->setGeometry(4, 4, 32, 32);
        ring_ = new platform::BusyIndicator(stopHolder_, 24);
        ring_->setObjectName(QStringLiteral("chat_stop_ring"));
        ring_->setAttribute(Qt::WA_TransparentForMouseEvents);
        ring_->setGeometry(8, 8, 24, 24);
        addWidget(send_);
        addWidget(stopHolder_);
        setFixedSize(40, 40);
        connect(send_, &QToolButton::clicked, this, [onSend = std::move(onSend)] { onSend(); });
        connect(stop_, &QToolButton::clicked, this, [onStop = std::move(onStop)] { onStop(); });
        restyle();
    }
    void setGenerating(bool generating) { setCurrentWidget(generating ? stopHolder_ : static_cast<QWidget*>(send_)); }

protected:
    void changeEvent(QEvent* event) override {
        QStackedWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            restyle();
    }

private:
    void restyle() {
        const platform::ColorScheme& scheme = chromeScheme(this);
        send_->setGlyphColor(scheme.onPrimary);
        send_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 20px; }")
                                 .arg(scheme.primary.name()));
    }

    GlyphButton* send_;
    QWidget* stopHolder_;
    GlyphButton* stop_;
    platform::BusyIndicator* ring_;
};

}  // namespace chat_screen_internal

using chat_screen_internal::MessageBubble;
using chat_screen_internal::SendButton;

ChatScreen::ChatScreen(ChatOpening opening, QWidget* parent)
    : QWidget(parent),
      opening_(std::move(opening)),
      chatKey_(chatKeyFor(opening_.mapId, nodeId())),
      notifier_(&chatProvider().get(chatKey_)) {
    setObjectName(QStringLiteral("chat_screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildAppBar();

    body_ = new QStackedWidget(this);
    body_->setObjectName(QStringLiteral("chat_body"));
    emptyState_ = new QWidget(body_);
    emptyState_->setObjectName(QStringLiteral("chat_empty_state"));
    auto* emptyColumn = new QVBoxLayout(emptyState_);
    emptyColumn->addStretch(1);
    auto* sparkle = new QLabel(QString(QChar(glyphs::autoAwesome)), emptyState_);
    sparkle->setObjectName(QStringLiteral("chat_empty_icon"));
    sparkle->setFont(platform::iconFont(56));
    sparkle->setProperty("textColor", QStringLiteral("primary"));
    sparkle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(sparkle);
    emptyTitle_ = new QLabel(emptyState_);
    emptyTitle_->setObjectName(QStringLiteral("chat_empty_title"));
    emptyTitle_->setProperty("textStyle", QStringLiteral("title"));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle_);
    emptySubtitle_ = new QLabel(emptyState_);
    emptySubtitle_->setObjectName(QStringLiteral("chat_empty_subtitle"));
    emptySubtitle_->setProperty("textStyle", QStringLiteral("caption"));
    emptySubtitle_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptySubtitle_);
    emptyColumn->addStretch(1);
    body_->addWidget(emptyState_);

    scroll_ = new QScrollArea(body_);
    scroll_->setObjectName(QStringLiteral("chat_messages"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget(scroll_);
    list_->setObjectName(QStringLiteral("chat_message_list"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(16, 12, 16, 12);
    listLayout_->setSpacing(10);
    listLayout_->addStretch(1);
    scroll_->setWidget(list_);
    body_->addWidget(scroll_);
    layout->addWidget(body_, 1);

    errorSlot_ = new QWidget(this);
    errorSlot_->setObjectName(QStringLiteral("chat_error_slot"));
    auto* errorLayout = new QVBoxLayout(errorSlot_);
    errorLayout->setContentsMargins(16, 4, 16, 4);
    errorSlot_->hide();
    layout->addWidget(errorSlot_);

    inputStack_ = new QStackedWidget(this);
    inputStack_->setObjectName(QStringLiteral("chat_input_stack"));
    buildInputRow(inputStack_);
    layout->addWidget(inputStack_);

    scrollAnimation_ = new QPropertyAnimation(scroll_->verticalScrollBar(), "value", this);
    scrollAnimation_->setDuration(300);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    // A thread that grows after the scroll began (layout, a late chunk) is followed to its new end,
    // until the user scrolls the list.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (followEnd_)
            scrollToBottom();
    });
    connect(scroll_->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { followEnd_ = false; });

    chatWatch_ = notifier_->watch(this, [this](const ChatState& state) {
        render(state);
        scrollToBottom();
    });
    settingsWatch_ = aiSettingsProvider().watch(this, [this] {
        renderInput();
        if (notifier_)
            render(notifier_->value());
    });
    renderInput();
    render(notifier_->value());
    scrollToBottom();

    platform::afterFrame(this, [this] {
        if (!notifier_ || !isStillShown())
            return;
        if (opening_.node && opening_.mapId)
            platform::spawnDetached(notifier_->loadNodeThread(*opening_.mapId, opening_.node->id()));
        else if (opening_.mapId)
            platform::spawnDetached(notifier_->loadMapThread(*opening_.mapId));
    });
}

ChatScreen::~ChatScreen() {
    if (input_)
        input_->dispose();
}

std::optional<QString> ChatScreen::nodeId() const {
    if (!opening_.node)
        return std::nullopt;
    return opening_.node->id();
}

void ChatScreen::buildAppBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("chat_app_bar"));
    bar->setFixedHeight(56);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    auto* back = new GlyphButton(QStringLiteral("chat_back"), glyph::back, QStringLiteral("Back"), 22, bar);
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto* navigator = platform::Navigator::of(this); navigator && isStillShown())
            navigator->pop();
    });
    row->addWidget(back);
    QString title = QStringLiteral("AI Chat");
    if (opening_.node)
        title = QStringLiteral("AI Chat: ") + opening_.node->text();
    else if (opening_.mapId)
        title = QStringLiteral("Chat — ") + (opening_.map ? opening_.map->title() : QString());
    title_ = new QLabel(title, bar);
    title_->setObjectName(QStringLiteral("chat_title"));
    title_->setProperty("textStyle", QStringLiteral("title"));
    title_->setTextFormat(Qt::PlainText);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title_, 1);
    clear_ = new GlyphButton(QStringLiteral("chat_clear"), glyph::sweep, QStringLiteral("Clear conversation"), 22, bar);
    connect(clear_, &QToolButton::clicked, this, [this] { platform::spawnDetached(confirmClear()); });
    row->addWidget(clear_);
    auto* settings = new GlyphButton(QStringLiteral("chat_settings"), platform::icons::settings,
                                     QStringLiteral("AI Settings"), 22, bar);
    connect(settings, &QToolButton::clicked, this, [this] { openSettings(false); });
    row->addWidget(settings);
    layout()->addWidget(bar);
}

void ChatScreen::buildInputRow(QWidget* parent) {
    inputRow_ = new QWidget(parent);
    inputRow_->setObjectName(QStringLiteral("chat_input_row"));
    auto* row = new QHBoxLayout(inputRow_);
    row->setContentsMargins(16, 8, 16, 12);
    row->setSpacing(8);
    input_ = new InlineStyleController();
    inputEditor_ = new InlineStyleEditor(input_, InlineStyleEditor::chatInput(), inputRow_);
    inputEditor_->setObjectName(QStringLiteral("chat_input"));
    inputEditor_->textEdit()->installEventFilter(this);
    row->addWidget(inputEditor_, 1, Qt::AlignBottom);
    sendButton_ = new SendButton([this] { send(); },
                                 [this] {
                                     if (notifier_)
                                         notifier_->cancelGeneration();
                                 },
                                 inputRow_);
    row->addWidget(sendButton_, 0, Qt::AlignBottom);
    static_cast<QStackedWidget*>(parent)->addWidget(inputRow_);

    auto* configureHolder = new QWidget(parent);
    auto* configureRow = new QHBoxLayout(configureHolder);
    configureRow->setContentsMargins(16, 8, 16, 12);
    configure_ = new QPushButton(QStringLiteral("Configure AI settings to start chatting"), configureHolder);
    configure_->setObjectName(QStringLiteral("chat_configure_button"));
    configure_->setProperty("variant", QStringLiteral("filled"));
    configure_->setIcon(glyphIcon(platform::icons::settings, chromeScheme(this).onPrimary, 18));
    connect(configure_, &QPushButton::clicked, this, [this] { openSettings(false); });
    configureRow->addWidget(configure_, 1);
    static_cast<QStackedWidget*>(parent)->addWidget(configureHolder);
}

bool ChatScreen::eventFilter(QObject* watched, QEvent* event) {
    // Enter sends; Shift+Enter, and the keypad's Enter, stay line breaks in the input.
    if (inputEditor_ && watched == inputEditor_->textEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return && !(key->modifiers() & Qt::ShiftModifier) &&
            !(key->modifiers() & Qt::KeypadModifier)) {
            send();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int width = int(window()->width() * 0.78);
    for (MessageBubble* bubble : bubbles_)
        bubble->setMaxBubbleWidth(width);
}

bool ChatScreen::isStillShown() const {
    auto* navigator = platform::Navigator::of(this);
    if (!navigator)
        return isVisible();
    const QWidget* page = this;
    while (page && page->parentWidget() != navigator->stack())
        page = page->parentWidget();
    return navigator->isStillShown(page);
}

void ChatScreen::render(const ChatState& state) {
    clear_->setVisible(!state.messages.empty());
    const bool configured = aiSettingsProvider().value().isConfigured();
    emptyTitle_->setText(configured ? QStringLiteral("Ask anything about this map") : QStringLiteral("No AI configured"));
    emptySubtitle_->setText(configured ? QStringLiteral("The map structure will be included in context.")
                                       : QStringLiteral("AI not configured — open Settings."));
    renderMessages(state);
    body_->setCurrentWidget(state.messages.empty() ? emptyState_ : static_cast<QWidget*>(scroll_));
    renderErrorBanner(state);
    sendButton_->setGenerating(state.isGenerating);
}

void ChatScreen::renderMessages(const ChatState& state) {
    const std::vector<ChatMessage>& messages = state.messages;
    const auto unsavedOf = [&state](const QString& id) -> std::optional<QString> {
        const auto it = state.unsaved.find(id);
        return it == state.unsaved.end() ? std::nullopt : std::optional(it->second);
    };
    QHash<QString, MessageBubble*> existing;
    for (MessageBubble* bubble : bubbles_)
        existing.insert(bubble->message().id(), bubble);
    std::vector<MessageBubble*> next;
    next.reserve(messages.size());
    const int maxWidth = int(window()->width() * 0.78);
    for (const ChatMessage& message : messages) {
        if (MessageBubble* kept = existing.take(message.id())) {
            kept->setMessage(message);
            kept->setUnsaved(unsavedOf(message.id()));
            next.push_back(kept);
            continue;
        }
        auto* bubble = new MessageBubble(message, notifier_, opening_.mapId, nodeId(), list_);
        bubble->setMaxBubbleWidth(maxWidth);
        bubble->setUnsaved(unsavedOf(message.id()));
        next.push_back(bubble);
    }
    for (MessageBubble* gone : std::as_const(existing)) {
        gone->hide();
        gone->deleteLater();
    }
    if (next != bubbles_) {
        for (MessageBubble* bubble : next)
            listLayout_->removeWidget(bubble);
        for (std::size_t i = 0; i < next.size(); ++i) {
            listLayout_->insertWidget(int(i), next[i]);
            next[i]->show();
        }
        bubbles_ = std::move(next);
    }
}

void ChatScreen::renderErrorBanner(const ChatState& state) {
    const bool shown = state.error && !state.isGenerating;
    if (!shown) {
        errorSlot_->hide();
        if (errorBanner_) {
            errorBanner_->deleteLater();
            errorBanner_ = nullptr;
        }
        shownError_.clear();
        return;
    }
    if (errorBanner_ && shownError_ == *state.error) {
        errorSlot_->show();
        return;
    }
    if (errorBanner_)
        errorBanner_->deleteLater();
    shownError_ = *state.error;
    // The failure card with the message alone: a chat turn has no details and no retry of its own.
    auto* banner = new AiFailureCard(*state.error, QString(), {}, errorSlot_);
    banner->setObjectName(QStringLiteral("chat_error_banner"));
    errorBanner_ = banner;
    errorSlot_->layout()->addWidget(banner);
    errorSlot_->show();
}

void ChatScreen::renderInput() {
    const bool configured = aiSettingsProvider().value().isConfigured();
    inputStack_->setCurrentIndex(configured ? 0 : 1);
}

void ChatScreen::send() {
    if (!notifier_)
        return;
    const QString text = input_->plainText();
    if (text.isEmpty())
        return;
    input_->clear();
    ChatSubject subject{.mapId = opening_.mapId, .map = opening_.map, .node = opening_.node};
    if (!opening_.nodes.isEmpty())
        subject.nodes = ModelList<MindMapNode>(std::vector<MindMapNode>(opening_.nodes.begin(), opening_.nodes.end()));
    platform::spawnDetached(notifier_->send(text, std::move(subject)));
    scrollToBottom();
}

void ChatScreen::scrollToBottom() {
    followEnd_ = true;
    if (scrollQueued_)
        return;
    scrollQueued_ = true;
    platform::afterFrame(this, [this] {
        scrollQueued_ = false;
        QScrollBar* bar = scroll_->verticalScrollBar();
        if (bar->maximum() == bar->value())
            return;
        scrollAnimation_->stop();
        scrollAnimation_->setStartValue(bar->value());
        scrollAnimation_->setEndValue(bar->maximum());
        scrollAnimation_->start();
    });
}

void ChatScreen::openSettings(bool runDiagnosticsOnOpen) {
    if (auto* navigator = platform::Navigator::of(this); navigator && isStillShown())
        openSettingsScreen(*navigator, runDiagnosticsOnOpen);
}

platform::GuardedTask<void> ChatScreen::confirmClear() {
    const bool yes = co_await platform::confirm(platform::OverlayHost::of(this), QStringLiteral("Clear conversation?"),
                                                QStringLiteral("This removes all messages in this chat."),
                                                QStringLiteral("Clear"), true);
    if (!yes || !notifier_)
        co_return;
    co_await notifier_->clear(opening_.mapId, nodeId());
}

}  // namespace idealoom
