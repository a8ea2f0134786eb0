/*
 * Shows one chat message as a bubble: its reasoning, a body, a footer with actions, and a busy
 * sign while it streams. The screen passes in a new message or a not-saved reason, and refresh()
 * brings the parts up to date in a fixed order. wantedBody() chooses the kind of body from the
 * message and the editing flag, and refreshBody() updates the present widget if the kind is the
 * same or replaces it if not. Restyling and deleting go to the notifier, whose new state comes
 * back through setMessage() or removes the bubble.
 */
#include "features/ai_chat/chat/message_bubble.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

#include "core/util/bidi_isolation.h"
#include "core/util/markdown_styled_html.h"
#include "features/ai_chat/chat/bubble_box.h"
#include "features/ai_chat/chat/bubble_markdown_view.h"
#include "features/ai_chat/chat/bubble_rich_view.h"
#include "features/ai_chat/chat/chat_look.h"
#include "features/ai_chat/chat/glyph_button.h"
#include "features/ai_chat/chat/reasoning_disclosure.h"
#include "features/ai_chat/chat/streaming_markdown.h"
#include "features/editor/editor.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/math_markdown_view.h"

namespace idealoom::chat_screen_internal {

namespace {

// A reply this long is built by blocks over a few frames also when it is opened after it ended.
constexpr qsizetype builtByBlocksFrom = 64 * 1024;

// A multiple of the line's natural height, not of the font size, as every line height of the
// program's text views.
constexpr qreal chatBodyLineHeight = 1.45;

// Blank without copying: a growing reasoning is looked at after every chunk.
bool isBlankText(const QString& text) {
    // An empty text counts as blank, since all_of over nothing is true.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// "</b>" and the like: a styled version that really carries inline styles.
const QRegularExpression& inlineStyleTag() {
    static const QRegularExpression pattern(QStringLiteral("</(b|i|u|s|mark)>"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Markdown that a styled version would show as raw marks.
const QRegularExpression& rawMarkdown() {
    // Headings and bullets count only at the very start or right behind a tag, and need a space
    // after the mark: "<p>## Plan" matches, while "<p>#tag" and "a # b" do not. Bold and strike
    // marks count anywhere.
    static const QRegularExpression pattern(QStringLiteral(R"(\*\*|~~|(^|>)\s*#{1,6}\s|(^|>)\s*\*\s)"));
    return pattern;
}

}  // namespace

MessageBubble::MessageBubble(ChatMessage message, QPointer<ChatNotifier> notifier,
                             std::optional<QString> mapId, std::optional<QString> nodeId, QWidget* parent)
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
    // The stretch takes the free width: before the box it pushes the user's bubble to the far
    // side, after it a reply stays at the near side.
    if (fromUser)
        row->addStretch(1);
    row->addWidget(box_, 0);
    if (!fromUser)
        row->addStretch(1);
    column_ = new QVBoxLayout(box_);
    column_->setContentsMargins(14, 10, 14, 8);
    column_->setSpacing(4);
    // Comes last because refresh() works on box_ and column_.
    refresh();
}

MessageBubble::~MessageBubble() {
    releaseController();
}

void MessageBubble::setMessage(const ChatMessage& message) {
    // The screen hands a message to every bubble on each state change. Those whose message is
    // still the same object stop here, so a growing reply does not make the whole thread redraw.
    if (message.isSameObject(message_))
        return;
    message_ = message;
    refresh();
}

void MessageBubble::setUnsaved(const std::optional<QString>& why) {
    if (why == unsaved_)
        return;
    unsaved_ = why;
    // The reason appears nowhere but in the footer, so the body is left alone.
    refreshFooter(box_->textColor());
}

void MessageBubble::setMaxBubbleWidth(int width) {
    if (box_->maximumWidth() == width)
        return;
    box_->setMaximumWidth(width);
    // The 28 pixels are the column's left and right margins of 14 each: a bubble of 780 leaves 752
    // for the body. Below 28 the limit is 0, since a widget's maximum width must not be negative.
    for (QWidget* body : {body_, static_cast<QWidget*>(footer_)}) {
        if (body)
            body->setMaximumWidth(std::max(0, width - 28));
    }
    // The minimum width of a wide bubble is copied from its maximum, so it has to be worked out
    // again after the maximum has changed.
    fitWidth();
}

void MessageBubble::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The flag keeps a palette change that arrives during this refresh from starting another one.
    if (event->type() == QEvent::PaletteChange && !restyling_) {
        restyling_ = true;
        // Also forgets that a reply streamed in here: one that has ended and is shorter than
        // builtByBlocksFrom is then rebuilt as a plain Markdown body. A style editor is rebuilt
        // around the same controller.
        bodyKind_ = BodyKind::none;  // the Markdown style carries colours: build it anew
        refresh();
        restyling_ = false;
    }
}

// The order of the tests is the order of precedence: editing first, then a styled version, then
// Markdown. A reply without content waits only while it streams; once ended it gets an empty
// Markdown body. A finished reply of 70000 characters opened later is built by blocks, being over
// 65536, and one of 2000 is built whole.
MessageBubble::BodyKind MessageBubble::wantedBody() const {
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

void MessageBubble::fitWidth() {
    const QString& content = message_.content();
    // A long or multi-line text gets the full width at once, so a growing reply does not change
    // its width with each chunk. With a maximum of 780, "Hello" leaves the minimum at 0 and the
    // box fits the text, while 61 characters raise it to 780.
    const bool wide = editing_ || content.size() > 60 || content.contains(QLatin1Char('\n'));
    box_->setMinimumWidth(wide ? box_->maximumWidth() : 0);
}

QString MessageBubble::shownText(const QString& text) const {
    // Text from the model has its direction controls isolated, so that they cannot reorder what
    // stands around them; the user's own text is shown as typed. Comparisons with a shown text
    // must go through here as well.
    return message_.role() == MessageRole::user ? text : isolateBidiControls(text);
}

// The reasoning comes before the body because the body's place in the column depends on whether
// reasoning_ exists. The palette is set on the box first, so that its children inherit the text
// colour.
void MessageBubble::refresh() {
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

void MessageBubble::refreshReasoning(const QColor& text) {
    const QString reasoning = message_.reasoning().value_or(QString());
    // Covers reasoning that went away, as after a restyle, and reasoning that was never there. The
    // pointer is cleared at once, so the next refresh does not touch a widget waiting for
    // deletion.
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
    // The last argument is true while the model is still reasoning, that is until the first
    // content arrives or the reply ends.
    reasoning_->setContent(reasoning, text, message_.content().isEmpty() && message_.isStreaming());
}

MarkdownTextStyle MessageBubble::bodyStyle(const QColor& text) {
    MarkdownTextStyle style;
    style.color = text;
    style.lineHeight = chatBodyLineHeight;
    return style;
}

// Used for a whole Markdown body and, through the function given to StreamingMarkdown, for the
// pieces of a streamed one, so both look alike. The view has no frame, background or vertical
// scroll bar of its own: the bubble's colour shows through and the chat list does the scrolling.
BubbleMarkdownView* MessageBubble::makeMarkdownView(const QString& markdown, QWidget* parent) const {
    const QColor text = box_->textColor();
    auto* view = new BubbleMarkdownView(markdown, bodyStyle(text), markdownSheet(text), true);
    view->setParent(parent);
    view->setFrameShape(QFrame::NoFrame);
    view->setAutoFillBackground(false);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(
        QStringLiteral("QTextBrowser { background: transparent; border: none; padding: 0; }"));
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->settle();
    return view;
}

MarkdownStyleSheet MessageBubble::markdownSheet(const QColor& text) const {
    const platform::ColorScheme& scheme = chromeScheme(this);
    MarkdownStyleSheet sheet = MarkdownStyleSheet::fromStyle(bodyStyle(text));
    // Sizes for heading levels one to three; deeper levels keep what fromStyle() gave them.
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

void MessageBubble::refreshBody(const QColor& text) {
    const BodyKind kind = wantedBody();
    // Keeping the widget while the kind is the same lets a streamed reply grow in place.
    if (kind == bodyKind_ && body_) {
        updateBody(kind);
        return;
    }
    if (body_) {
        body_->hide();
        // The old body lives on until the event loop deletes it. Without its name, a search by
        // name finds the new body even if both are of the same kind.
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
            // Both functions use this bubble. That holds because the view is a child of box_ and
            // so is destroyed before the bubble's QObject part is gone.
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
            // body_ must be set before this call, since updateBody() writes the label's text
            // through it.
            updateBody(kind);
            break;
        }
        case BodyKind::none:
            break;
    }
    if (!body_)
        return;
    body_->setMaximumWidth(std::max(0, box_->maximumWidth() - 28));
    // Inserted by index, below the reasoning if there is one, because a footer from an earlier
    // refresh may already be at the end of the column.
    column_->insertWidget(reasoning_ ? 1 : 0, body_);
    body_->show();
}

// The casts rely on body_ being the widget built for this kind, so bodyKind_ and body_ must change
// together. The text is compared first, since a message can change in other ways and setting the
// same text would lay it out again for nothing.
void MessageBubble::updateBody(BodyKind kind) {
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
            static_cast<QLabel*>(body_)->setText(thinking ? QStringLiteral("Thinking…")
                                                          : QStringLiteral("…"));
            break;
        }
        case BodyKind::editor:
        case BodyKind::none:
            break;
    }
}

void MessageBubble::refreshFooter(const QColor& text) {
    // A message has no actions while it streams or is being restyled. The footer is then hidden,
    // not deleted, and comes back with its connections.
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
        copyButton_ = new GlyphButton(QStringLiteral("message_copy_button"), glyph::copy,
                                      QStringLiteral("Copy message"), 16, footer_);
        deleteButton_ = new GlyphButton(QStringLiteral("message_delete_button"), glyph::remove,
                                        QStringLiteral("Delete message"), 16, footer_);
        for (QToolButton* button : {styleButton_, copyButton_, deleteButton_}) row->addWidget(button);
        connect(styleButton_, &QToolButton::clicked, this, [this] { startEditing(); });
        connect(copyButton_, &QToolButton::clicked, this, [this] { copyMessage(); });
        connect(deleteButton_, &QToolButton::clicked, this,
                [this] { platform::spawnDetached(confirmDelete(QPointer<MessageBubble>(this))); });
        column_->addWidget(footer_);
    }
    const QColor actionColor = withAlpha(text, 170);
    for (GlyphButton* button : {styleButton_, copyButton_, deleteButton_}) button->setGlyphColor(actionColor);
    const QString model = message_.modelName().value_or(QString());
    // The user's messages and replies without a model name have no badge. A name wider than 170
    // pixels is cut with an ellipsis, and the tooltip holds it in full.
    const bool badge = message_.role() != MessageRole::user && !model.trimmed().isEmpty();
    badge_->setVisible(badge);
    if (badge) {
        badge_->setText(badge_->fontMetrics().elidedText(model, Qt::ElideRight, 170));
        badge_->setToolTip(model);
        badge_->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 1px 6px; }")
                .arg(withAlpha(text, 200).name(QColor::HexArgb), withAlpha(text, 24).name(QColor::HexArgb)));
    }
    time_->setText(message_.createdAt().toQDateTime().toString(QStringLiteral("HH:mm")));
    unsavedLabel_->setVisible(unsaved_.has_value());
    if (unsaved_) {
        unsavedLabel_->setToolTip(QStringLiteral("This message is not stored (") + *unsaved_ +
                                  QStringLiteral(") and will be gone after a restart."));
        unsavedLabel_->setStyleSheet(
            QStringLiteral("QLabel { color: %1; font-weight: 600; }").arg(chromeScheme(this).error.name()));
    }
    time_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; }").arg(withAlpha(text, 170).name(QColor::HexArgb)));
    footer_->show();
}

void MessageBubble::refreshProgress() {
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

// The stored styled version is the start for editing only if it has inline styles and no leftover
// Markdown. "<p><b>Goal</b></p>" is taken as it is; "<p>Goal</p>" has no style and "<p><b>Goal</b>
// **now**</p>" still has raw marks, so for both the HTML is made anew from the content.
QString MessageBubble::contentAsHtml() const {
    const std::optional<QString>& html = message_.contentHtml();
    if (html && html->contains(inlineStyleTag()) && !html->contains(rawMarkdown()))
        return *html;
    return markdownToStyledHtml(message_.content());
}

// Needs editController_ to be set. The widget can be replaced during an edit, as the text belongs
// to the controller and not to the holder.
QWidget* MessageBubble::buildEditor() {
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

void MessageBubble::startEditing() {
    releaseController();
    editController_ = new InlineStyleController(contentAsHtml());
    // Set after the controller exists, because refresh() sees the flag and builds the editor
    // around it.
    editing_ = true;
    refresh();
}

void MessageBubble::saveEditing() {
    // Focus leaves the editor first and the text is read a frame later, so that whatever the
    // editor still does on losing focus is part of the result.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    platform::afterFrame(this, [this] {
        // Cancel or a first Done may have released the controller during that frame; then there is
        // nothing left to store.
        if (!editController_)
            return;
        const std::optional<QString> html = editController_->toHtml();
        if (notifier_)
            platform::spawnDetached(notifier_->editMessageHtml(message_.id(), html, mapId_, nodeId_));
        // The HTML has been read by now, so the controller may go. If the new message arrived
        // during the call above, the bubble was still editing and kept its editor; the refresh
        // below shows it.
        releaseController();
        editing_ = false;
        refresh();
    });
}

void MessageBubble::cancelEditing() {
    releaseController();
    editing_ = false;
    refresh();
}

void MessageBubble::releaseController() {
    if (editController_)
        editController_->dispose();
    editController_ = nullptr;
}

void MessageBubble::copyMessage() {
    // Copies the Markdown source as it was received, without styles and without the isolation that
    // shownText() adds.
    QApplication::clipboard()->setText(message_.content());
    if (platform::OverlayHost* host = platform::OverlayHost::of(this); host && isVisible())
        platform::showNotice(host, QStringLiteral("Copied"),
                             platform::NoticeOptions::lasting(std::chrono::seconds(1)));
}

QCoro::Task<void> MessageBubble::confirmDelete(QPointer<MessageBubble> self) {
    const bool yes =
        co_await platform::confirm(platform::OverlayHost::of(self), QStringLiteral("Delete message?"),
                                   QStringLiteral("This deletes only this message from the conversation."),
                                   QStringLiteral("Delete"), true);
    // The bubble may have been removed while the dialog was open, which clears self, so it is
    // tested before any of its members is used. The bubble is not removed here: that happens when
    // the screen renders the thread without this message.
    if (!yes || !self || !self->notifier_)
        co_return;
    co_await self->notifier_->deleteMessage(self->message_.id(), self->mapId_, self->nodeId_);
}

}  // namespace idealoom::chat_screen_internal
