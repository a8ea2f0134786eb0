#pragma once

#include <QUrl>
#include <QWidget>
#include <optional>

namespace idealoom {

inline constexpr char feedbackAddress[] = "feedback@idealoom.app";

// "Feedback": a short note and "Send feedback", which opens a mail to the program's address.
class FeedbackSection : public QWidget {
    Q_OBJECT
public:
    explicit FeedbackSection(QWidget* parent = nullptr);

    // The mail link for the running version (none or empty: no version in the subject).
    static QUrl feedbackMailLink(const std::optional<QString>& fullVersion);

private:
    void sendFeedback();
    void showFallback();
};

}  // namespace idealoom
