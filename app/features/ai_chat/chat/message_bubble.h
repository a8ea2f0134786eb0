#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "features/ai_chat/chat/chat_provider.h"

class QLabel;
class QVBoxLayout;

namespace idealoom {

class InlineStyleController;
struct MarkdownStyleSheet;
struct MarkdownTextStyle;

namespace platform {
class BusyIndicator;
}

namespace chat_screen_internal {

class BubbleBox;
class BubbleMarkdownView;
class GlyphButton;
class ReasoningDisclosure;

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
                  std::optional<QString> nodeId, QWidget* parent);
    ~MessageBubble() override;

    const ChatMessage& message() const { return message_; }
    void setMessage(const ChatMessage& message);
    // A message whose row could not be written: the footer says so, with why as its tooltip.
    void setUnsaved(const std::optional<QString>& why);
    void setMaxBubbleWidth(int width);

protected:
    void changeEvent(QEvent* event) override;

private:
    enum class BodyKind { none, editor, rich, markdown, streaming, waiting };

    BodyKind wantedBody() const;
    // Text of more than a short line (tables, code, paragraphs) gets the whole width a bubble may
    // take; a short message keeps a bubble of its own size.
    void fitWidth();
    // A model's text as the bubble draws it: its bidirectional controls order nothing but
    // themselves, so a right-to-left override cannot show a reply's words reversed.
    QString shownText(const QString& text) const;

    void refresh();
    void refreshReasoning(const QColor& text);
    static MarkdownTextStyle bodyStyle(const QColor& text);
    // A selectable Markdown view in the bubble's look, drawn over the bubble's own colour.
    BubbleMarkdownView* makeMarkdownView(const QString& markdown, QWidget* parent) const;
    MarkdownStyleSheet markdownSheet(const QColor& text) const;
    void refreshBody(const QColor& text);
    void updateBody(BodyKind kind);
    void refreshFooter(const QColor& text);
    void refreshProgress();

    // The styled version when it really is one, else the Markdown turned into styled HTML.
    QString contentAsHtml() const;
    QWidget* buildEditor();
    void startEditing();
    void saveEditing();
    void cancelEditing();
    void releaseController();
    void copyMessage();
    static QCoro::Task<void> confirmDelete(QPointer<MessageBubble> self);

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

}  // namespace chat_screen_internal
}  // namespace idealoom
