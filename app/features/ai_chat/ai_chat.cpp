/*
 * Builds the chat page with no parent passed; the caller takes ownership.
 */
#include "features/ai_chat/ai_chat.h"

#include "features/ai_chat/chat/chat_screen.h"

namespace idealoom {

QWidget* makeChatScreen(const ChatOpening& opening) {
    return new ChatScreen(opening);
}

}  // namespace idealoom
