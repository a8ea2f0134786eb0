/*
 * Builds the chat page and keeps it in step with the ChatState of the notifier found under the
 * opening's chat key. A change of that state runs render(), which updates the clear button, the
 * bubbles, the error card and the send button, and then scrolls to the end; a change of the AI
 * settings runs renderInput() and render(). User actions go the other way: they call the notifier,
 * and their result is shown when the new state comes back through the watch. The widgets must
 * exist before the first render, and the stored thread is requested a frame after it.
 */
#include "features/ai_chat/chat/chat_screen.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "ai/session/ai_settings_provider.h"
#include "ai/ui/ai_error_card.h"
#include "ai/ui/ai_run_status.h"
#include "features/ai_chat/chat/chat_look.h"
#include "features/ai_chat/chat/glyph_button.h"
#include "features/ai_chat/chat/message_bubble.h"
#include "features/ai_chat/chat/send_button.h"
#include "features/editor/editor.h"
#include "platform/async/after_frame.h"
#include "platform/async/detached.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay_host.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {

using chat_screen_internal::GlyphButton;
using chat_screen_internal::MessageBubble;
using chat_screen_internal::SendButton;

// Members are initialized in the order the class declares them: opening_ takes the argument first,
// nodeId() then reads opening_ to make the key, and the key finds the notifier. Moving chatKey_
// above opening_ in the class would read an opening that is not built yet.
ChatScreen::ChatScreen(ChatOpening opening, QWidget* parent)
    : QWidget(parent),
      opening_(std::move(opening)),
      chatKey_(chatKeyFor(opening_.mapId, nodeId())),
      notifier_(&chatProvider().get(chatKey_)) {
    setObjectName(QStringLiteral("chat_screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Adds the bar through layout(), so the column must be installed by now, and being added first
    // puts the bar at the top.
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
    // The stretch stays the last item, since bubbles are inserted by index in front of it. It
    // takes the free height, which keeps a short thread at the top of the page.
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
    // A scroll bar reports actionTriggered for what the user does (wheel, drag, keys) and not for
    // a value set by code, so the scroll animation does not switch following off.
    connect(scroll_->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { followEnd_ = false; });

    chatWatch_ = notifier_->watch(this, [this](const ChatState& state) {
        render(state);
        scrollToBottom();
    });
    // Whether the AI is configured decides the input page and also the two texts of the empty
    // state, so both are drawn again.
    settingsWatch_ = aiSettingsProvider().watch(this, [this] {
        renderInput();
        if (notifier_)
            render(notifier_->value());
    });
    renderInput();
    render(notifier_->value());
    scrollToBottom();

    // The page gets its first frame from what the notifier already holds, and the database is read
    // after it, unless the page has been left by then. The node case is tested first because a
    // node chat carries a map id too and would otherwise load the map's thread.
    platform::afterFrame(this, [this] {
        if (!notifier_ || !isStillShown())
            return;
        if (opening_.node && opening_.mapId)
            platform::spawnDetached(notifier_->loadNodeThread(*opening_.mapId, opening_.node->id()));
        else if (opening_.mapId)
            platform::spawnDetached(notifier_->loadMapThread(*opening_.mapId));
    });
}

// The controller is created without a parent, so the screen ends it here. The editor that works on
// it is a child widget: it is still alive now and is destroyed by the base class after this body.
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
    auto* back = new GlyphButton(QStringLiteral("chat_back"), chat_screen_internal::glyph::back,
                                 QStringLiteral("Back"), 22, bar);
    connect(back, &QToolButton::clicked, this, [this] {
        // pop() names no page, so it is called only while this page is still shown; a second click
        // during the closing could otherwise take away a different one.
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
    // A node's text may contain angle brackets or tags, and as plain text they are shown as typed.
    // The ignored width below lets a long title be cut by the row instead of widening the window.
    title_->setTextFormat(Qt::PlainText);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title_, 1);
    clear_ = new GlyphButton(QStringLiteral("chat_clear"), chat_screen_internal::glyph::sweep,
                             QStringLiteral("Clear conversation"), 22, bar);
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
    // Key presses arrive at the inner text edit, not at the InlineStyleEditor around it, so the
    // filter has to sit there.
    inputEditor_->textEdit()->installEventFilter(this);
    row->addWidget(inputEditor_, 1, Qt::AlignBottom);
    sendButton_ = new SendButton([this] { send(); },
                                 [this] {
                                     if (notifier_)
                                         notifier_->cancelGeneration();
                                 },
                                 inputRow_);
    row->addWidget(sendButton_, 0, Qt::AlignBottom);
    // This page must be added before the configure page: renderInput() selects them by index, 0
    // for the input row and 1 for the button.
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
            // Returning true consumes the key, so no line break is left in the input. Other
            // modifiers do not matter: Ctrl+Enter sends as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Bubbles take at most 78 percent of the window's width, so a window 1000 pixels wide gives
    // 780. renderMessages() uses the same formula for bubbles it creates, and the two must stay
    // equal or new bubbles would differ until the next resize.
    const int width = int(window()->width() * 0.78);
    for (MessageBubble* bubble : bubbles_)
        bubble->setMaxBubbleWidth(width);
}

// The navigator knows a page by the widget that lies directly in its stack, which may be a wrapper
// around this screen. The loop therefore climbs until the parent is that stack. Without a
// navigator, as when the screen is used alone, plain visibility decides.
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

// Matches bubbles to messages by id, so that a bubble keeps its widget, and with it an open style
// editor, while the thread changes around it. With bubbles a, b and messages b, c, the bubble b is
// reused, c is created, and a remains in the map as the one to remove. Ids must be unique within a
// thread, because the map holds one bubble for an id.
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
    // What take() has left in the map has no message any more. Deletion waits for the event loop
    // because the change may come from a call the bubble itself started, such as its delete
    // button.
    for (MessageBubble* gone : std::as_const(existing)) {
        gone->hide();
        gone->deleteLater();
    }
    // While a reply grows, the bubbles and their order stay the same and the layout is not
    // touched. Otherwise all of them are taken out and put back at indexes 0, 1, 2 and so on,
    // which keeps the stretch behind them; removing a new bubble that is not in the layout yet
    // does nothing.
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
    // An error is held back while a reply is being generated and shown once the turn is over.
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
    // The state is rendered for many reasons, so a card that already shows this text is kept
    // instead of being built again.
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
    // The text was copied above, so the input can be emptied before the turn starts. The turn then
    // runs detached, and this page does not wait for its end.
    input_->clear();
    ChatSubject subject{.mapId = opening_.mapId, .map = opening_.map, .node = opening_.node};
    // An opening without nodes leaves subject.nodes absent, which differs from handing over an
    // empty list.
    if (!opening_.nodes.isEmpty())
        subject.nodes = ModelList<MindMapNode>(std::vector<MindMapNode>(opening_.nodes.begin(), opening_.nodes.end()));
    platform::spawnDetached(notifier_->send(text, std::move(subject)));
    scrollToBottom();
}

// Turns following on and queues a single scroll, however often it is called before the next frame.
// The wait is needed because the bar's maximum is right only after the new content has been laid
// out. With the bar at 400 and a maximum of 900 it glides from 400 to 900; if the maximum then
// becomes 950, rangeChanged calls this again and a new glide starts from wherever the bar is. Each
// state change calls it too, so following resumes even after the user has scrolled.
void ChatScreen::scrollToBottom() {
    followEnd_ = true;
    if (scrollQueued_)
        return;
    scrollQueued_ = true;
    platform::afterFrame(this, [this] {
        // Reset before the early return below; a flag left set would block every later scroll.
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
    // The dialog may stay open for long, so the notifier is checked after the answer and not
    // before the question. The emptied thread reaches the page through the watch.
    if (!yes || !notifier_)
        co_return;
    co_await notifier_->clear(opening_.mapId, nodeId());
}

}  // namespace idealoom
