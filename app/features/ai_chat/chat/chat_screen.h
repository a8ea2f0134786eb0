#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

#include "features/ai_chat/chat/chat_provider.h"
#include "platform/async/guarded_task.h"
#include "platform/state/subscription.h"
#include "routes/routes.h"

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace idealoom {

class InlineStyleController;
class InlineStyleEditor;

namespace chat_screen_internal {
class MessageBubble;
class SendButton;
}  // namespace chat_screen_internal

// The page on which the user talks with the configured model about a map, a node or in general.
// It shows the thread its ChatNotifier holds for the opening's chat key and keeps none of its own:
// leaving the page does not stop a reply, and opening the same chat again shows it.
//
// Element keys: chat_screen, chat_back, chat_title, chat_clear, chat_settings, chat_messages (the
// scroll area), chat_empty_state (chat_empty_title, chat_empty_subtitle), chat_error_banner,
// chat_input_row, chat_input (its InlineStyleEditor), chat_send_button, chat-stop-button,
// chat_configure_button; per message message_bubble (see chat_screen.cpp for its parts).
class ChatScreen : public QWidget {
    Q_OBJECT
public:
    explicit ChatScreen(ChatOpening opening, QWidget* parent = nullptr);
    ~ChatScreen() override;

    const QString& chatKey() const { return chatKey_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildAppBar();
    void buildInputRow(QWidget* parent);
    void render(const ChatState& state);
    void renderMessages(const ChatState& state);
    void renderErrorBanner(const ChatState& state);
    void renderInput();
    void send();
    void scrollToBottom();
    void openSettings(bool runDiagnosticsOnOpen);
    platform::GuardedTask<void> confirmClear();
    bool isStillShown() const;
    std::optional<QString> nodeId() const;

    ChatOpening opening_;
    QString chatKey_;
    QPointer<ChatNotifier> notifier_;
    platform::Subscription chatWatch_;
    platform::Subscription settingsWatch_;

    QLabel* title_ = nullptr;
    QToolButton* clear_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptySubtitle_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::vector<chat_screen_internal::MessageBubble*> bubbles_;
    QWidget* errorSlot_ = nullptr;
    QWidget* errorBanner_ = nullptr;
    QString shownError_;
    QStackedWidget* inputStack_ = nullptr;
    QWidget* inputRow_ = nullptr;
    QPushButton* configure_ = nullptr;
    InlineStyleController* input_ = nullptr;
    InlineStyleEditor* inputEditor_ = nullptr;
    chat_screen_internal::SendButton* sendButton_ = nullptr;
    QPropertyAnimation* scrollAnimation_ = nullptr;
    bool scrollQueued_ = false;
    bool followEnd_ = true;
};

}  // namespace idealoom
