#pragma once

#include <QDateTime>
#include <QFrame>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace idealoom {

class AiErrorCard;

namespace platform {
class BusyIndicator;
class ClockTimer;
}  // namespace platform

// Stands in an AI dialog while its request runs: a spinner, the label, how long the run has
// waited (measured afresh from startedAt at every one-second tick, never counted up), Stop, the
// attempt while a map-edit run retries, and after 10 s of waiting a way to the connection test.
// A dialog rebuilt while running keeps the row and only changes its fields.
//
// Element keys: ai_waiting_row, ai_waiting_spinner, ai_waiting_label, ai_waiting_elapsed,
// ai_waiting_stop, ai_waiting_attempt, ai_waiting_slow_hint, ai_waiting_diagnostics.
class AiWaitingRow : public QWidget {
    Q_OBJECT
public:
    AiWaitingRow(QDateTime startedAt, std::function<void()> onStop, std::function<void()> onDiagnostics,
                 QString label, std::optional<int> attempt = std::nullopt,
                 std::optional<int> maxAttempts = std::nullopt, QWidget* parent = nullptr);
    ~AiWaitingRow() override;

    // Whole minutes, a colon and the seconds as two digits: 0:05, 1:00, 75:03.
    static QString formatElapsed(std::chrono::milliseconds elapsed);

    void setStartedAt(QDateTime startedAt);
    void setAttempt(std::optional<int> attempt, std::optional<int> maxAttempts);

    std::chrono::milliseconds elapsed() const { return elapsed_; }
    bool isTicking() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshElapsed();
    void refreshAttempt();
    void arrange(bool wide);

    QDateTime startedAt_;
    std::function<void()> onStop_;
    std::function<void()> onDiagnostics_;
    std::optional<int> attempt_;
    std::optional<int> maxAttempts_;
    std::chrono::milliseconds elapsed_{0};
    platform::ClockTimer* ticker_ = nullptr;
    std::optional<bool> wide_;

    QHBoxLayout* firstLine_ = nullptr;
    QHBoxLayout* secondLine_ = nullptr;
    platform::BusyIndicator* spinner_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* elapsedLabel_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* attemptLabel_ = nullptr;
    QWidget* slowHint_ = nullptr;
};

// Replaces the waiting row when a request fails: the message with its details behind "Show
// details", "Retry" when the caller can retry, and always "Run diagnostics", which opens the
// settings screen with the connection test running.
//
// Element keys: ai_failure_card, the embedded ai_error_card with its toggle
// ai_failure_details_toggle, ai_failure_retry, ai_failure_diagnostics.
class AiFailureCard : public QFrame {
    Q_OBJECT
public:
    AiFailureCard(QString message, QString details = {}, std::function<void()> onRetry = {},
                  QWidget* parent = nullptr);

    // New texts and retry for the card on screen; an open details box stays open.
    void setContent(QString message, QString details, std::function<void()> onRetry);

    // Opens the settings screen over the screen that holds `context`, starting the connection
    // test at once; leaving it returns there.
    static void openDiagnostics(QWidget* context);
    // Who openDiagnostics asks instead of the program's routes (none: the routes).
    using DiagnosticsOpener = std::function<void(QWidget* context)>;
    static void setDiagnosticsOpener(DiagnosticsOpener opener);

    AiErrorCard* errorCard() const { return errorCard_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(bool wide);

    std::function<void()> onRetry_;
    AiErrorCard* errorCard_ = nullptr;
    QBoxLayout* actions_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* diagnostics_ = nullptr;
    std::optional<bool> wide_;
};

}  // namespace idealoom
