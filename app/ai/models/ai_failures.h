#pragma once

#include <QString>
#include <chrono>
#include <stdexcept>

namespace idealoom {

// The typed failures of AI requests. Each what() is its text form, which friendlyAiError shows as
// the technical details; the user's message is made there, in one place.

// A streamed chat or test completion was not sent: plain HTTP to a public host.
class CleartextBlockedException : public std::runtime_error {
public:
    explicit CleartextBlockedException(QString baseUrl);
    const QString& baseUrl() const { return baseUrl_; }

private:
    QString baseUrl_;
};

// The stream ended without answer text.
class AiEmptyReplyException : public std::runtime_error {
public:
    explicit AiEmptyReplyException(bool onlyReasoning);
    bool onlyReasoning() const { return onlyReasoning_; }

private:
    bool onlyReasoning_;
};

// A stream frame or line carried an error; message is what the server said.
class AiStreamErrorException : public std::runtime_error {
public:
    explicit AiStreamErrorException(QString message);
    const QString& message() const { return message_; }

private:
    QString message_;
};

// No complete reply arrived within the answer time-out.
class AiGenerationTimeoutException : public std::runtime_error {
public:
    AiGenerationTimeoutException(std::chrono::milliseconds duration, bool stillGenerating);
    std::chrono::milliseconds duration() const { return duration_; }
    bool stillGenerating() const { return stillGenerating_; }

private:
    std::chrono::milliseconds duration_;
    bool stillGenerating_;
};

// No context window holds the prompt.
class AiPromptTooLargeException : public std::runtime_error {
public:
    AiPromptTooLargeException(int needed, int available);
    int needed() const { return needed_; }
    int available() const { return available_; }

private:
    int needed_;
    int available_;
};

// The map-edit run's last attempt brought no usable map edit.
class AiUnusableReplyException : public std::runtime_error {
public:
    AiUnusableReplyException(int attempts, std::chrono::milliseconds duration, int replyLength);
    int attempts() const { return attempts_; }
    std::chrono::milliseconds duration() const { return duration_; }
    int replyLength() const { return replyLength_; }

private:
    int attempts_;
    std::chrono::milliseconds duration_;
    int replyLength_;
};

// The reply, or one line of its stream, grew past its bound: reading stopped there, and what had
// arrived up to the bound was handed on.
class AiReplyTooLargeException : public std::runtime_error {
public:
    enum class Part { reply, line };
    AiReplyTooLargeException(Part part, qint64 limit);
    Part part() const { return part_; }
    // Characters of answer and reasoning for the reply, bytes for a line.
    qint64 limit() const { return limit_; }

private:
    Part part_;
    qint64 limit_;
};

// The server answered with something that is not a model's reply stream: a web page (a proxy's
// sign-in page, a web interface at the base URL) or lines that are no JSON at all.
class AiNotModelReplyException : public std::runtime_error {
public:
    AiNotModelReplyException(QString contentType, bool webPage);
    const QString& contentType() const { return contentType_; }
    bool webPage() const { return webPage_; }

private:
    QString contentType_;
    bool webPage_;
};

// The configured model is missing from the endpoint's list; message is shown unchanged.
class AiPreflightException : public std::runtime_error {
public:
    explicit AiPreflightException(QString message);
    const QString& message() const { return message_; }

private:
    QString message_;
};

}  // namespace idealoom
