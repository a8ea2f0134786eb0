#pragma once

// What the AI chat feature offers the rest of the program:
// - chatProvider(): the conversations, one per chat key, which a locked session forgets;
// - makeChatScreen(opening): the chat page, for the program's chat route to build.
// The AI engine the chat talks through (settings, requests, runtimes, downloads, the engine's
// widgets) is a tier of its own: include its headers under ai/ directly.

#include "features/ai_chat/chat/chat_provider.h"

class QWidget;

namespace idealoom {

struct ChatOpening;

QWidget* makeChatScreen(const ChatOpening& opening);

}  // namespace idealoom
