/*
 * Constructs the typed failures of AI requests. Each constructor composes the what() text for the
 * std::runtime_error base and then stores the raw values in members, so a handler can read them
 * through the accessors instead of parsing the text. The base is always initialised before the
 * members, which lets a string parameter be read for the text first and moved into its member
 * afterwards.
 */
#include "ai/models/ai_failures.h"

namespace idealoom {
namespace {

// std::runtime_error holds bytes, so what() has to be decoded as UTF-8 when it is turned back into
// a QString.
std::string utf8(const QString& text) { return text.toStdString(); }

// Only appends an "s", so the word must have a regular plural: 1 gives "1 attempt", 0 gives "0
// attempts".
QString plural(int count, const char* word) {
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(word) +
           (count == 1 ? QString() : QStringLiteral("s"));
}

// The cast drops the remainder: 90,000 ms gives 1, and anything under a minute gives 0.
long long wholeMinutes(std::chrono::milliseconds duration) {
    return std::chrono::duration_cast<std::chrono::minutes>(duration).count();
}

}  // namespace

CleartextBlockedException::CleartextBlockedException(QString baseUrl)
    : std::runtime_error(utf8(QStringLiteral("Refusing to send data over unencrypted HTTP to a public host (") +
                              baseUrl +
                              QStringLiteral("). Use https:// for public servers, or a local-network address "
                                             "for Ollama."))),
      baseUrl_(std::move(baseUrl)) {}

AiEmptyReplyException::AiEmptyReplyException(bool onlyReasoning)
    : std::runtime_error(onlyReasoning ? "The model streamed only reasoning and no answer text."
                                       : "The model closed the stream without producing any text."),
      onlyReasoning_(onlyReasoning) {}

AiStreamErrorException::AiStreamErrorException(QString message)
    : std::runtime_error(utf8(message)), message_(std::move(message)) {}

// The text carries whole minutes only, while duration() returns the exact milliseconds.
AiGenerationTimeoutException::AiGenerationTimeoutException(std::chrono::milliseconds duration, bool stillGenerating)
    : std::runtime_error(utf8(QStringLiteral("No completed reply after %1 min (%2).")
                                  .arg(wholeMinutes(duration))
                                  .arg(stillGenerating ? QStringLiteral("still generating")
                                                       : QStringLiteral("nothing received")))),
      duration_(duration),
      stillGenerating_(stillGenerating) {}

AiPromptTooLargeException::AiPromptTooLargeException(int needed, int available)
    : std::runtime_error(utf8(QStringLiteral("The prompt needs about %1 tokens, more than the %2 available.")
                                  .arg(needed)
                                  .arg(available))),
      needed_(needed),
      available_(available) {}

// The duration is not part of the text and is available only through duration(). With 3 attempts
// and a reply length of 1 the text reads "No parseable mapEdits after 3 attempts (last reply 1
// character)."
AiUnusableReplyException::AiUnusableReplyException(int attempts, std::chrono::milliseconds duration, int replyLength)
    : std::runtime_error(utf8(QStringLiteral("No parseable mapEdits after ") + plural(attempts, "attempt") +
                              QStringLiteral(" (last reply ") + plural(replyLength, "character") +
                              QStringLiteral(")."))),
      attempts_(attempts),
      duration_(duration),
      replyLength_(replyLength) {}

// The part also decides the unit of the limit: characters for the reply, bytes for a line. Code
// that shows limit() has to check part() first.
AiReplyTooLargeException::AiReplyTooLargeException(Part part, qint64 limit)
    : std::runtime_error(
          utf8(part == Part::reply
                   ? QStringLiteral("The reply passed its limit of %1 characters; reading stopped there.")
                         .arg(limit)
                   : QStringLiteral("A line of the reply stream passed its limit of %1 bytes; reading "
                                    "stopped there.")
                         .arg(limit))),
      part_(part),
      limit_(limit) {}

// Both values go into one arg call, which fills the places in a single pass, so a "%1" inside the
// server's content type is left as it stands. An empty type reads "none" in the text, but
// contentType() still returns it empty.
AiNotModelReplyException::AiNotModelReplyException(QString contentType, bool webPage)
    : std::runtime_error(
          utf8(QStringLiteral("The server answered with %1 (Content-Type: %2) instead of a model's "
                              "reply stream.")
                   .arg(webPage ? QStringLiteral("a web page") : QStringLiteral("lines that are not JSON"),
                        contentType.isEmpty() ? QStringLiteral("none") : contentType))),
      contentType_(std::move(contentType)),
      webPage_(webPage) {}

// what() and message() carry the same text, once as UTF-8 bytes and once as a QString.
AiPreflightException::AiPreflightException(QString message)
    : std::runtime_error(utf8(message)), message_(std::move(message)) {}

}  // namespace idealoom
