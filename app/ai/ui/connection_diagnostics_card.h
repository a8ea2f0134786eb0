#pragma once

#include <QFrame>
#include <QList>
#include <QWidget>
#include <functional>

#include "ai/diagnostics/llm_diagnostics.h"
#include "ai/ui/phase_row.h"
#include "platform/state/subscription.h"

class QBoxLayout;
class QLabel;
class QPushButton;

namespace idealoom {

class AiErrorCard;

namespace platform {
class StateScope;
}

// The card's buttons: Cancel while the test runs, else Retry and Copy report. From 420 px of width
// on they stand in a row at the end of the line, 8 px apart; narrower, one under the other, each
// as wide as the area, 4 px apart.
class DiagnosticsActions : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowWidth = 420;

    DiagnosticsActions(std::function<void()> onRetry, std::function<void()> onCancel, std::function<void()> onCopy,
                       QWidget* parent = nullptr);

    void setRunning(bool running);
    bool isRunning() const { return running_; }
    // True while the buttons stand in a row.
    bool isRow() const { return row_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void arrange(bool row);
    void paintGlyphs();

    bool running_ = false;
    bool row_ = true;
    QBoxLayout* layout_;
    QPushButton* cancel_;
    QPushButton* retry_;
    QPushButton* copy_;
};

// The connection test on the AI tab: a headline that follows the test's phase with the time since
// it began, one row per stage, the failure's message with its details, and Cancel, Retry and Copy
// report. Draws nothing and takes no space while the test is idle. Element key "diagnostics-card".
class AiConnectionDiagnosticsCard : public QFrame {
    Q_OBJECT
public:
    // onRetry runs a new test with the form's values (the settings screen's runDiagnostics).
    explicit AiConnectionDiagnosticsCard(std::function<void()> onRetry, QWidget* parent = nullptr);
    AiConnectionDiagnosticsCard(std::function<void()> onRetry, LlmDiagnosticsNotifier& notifier, QWidget* parent = nullptr);

    // Copies the report of the state shown and, while the card is on screen, says "Copied".
    void copyReport();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void refresh();

    std::function<void()> onRetry_;
    LlmDiagnosticsNotifier& notifier_;
    platform::Subscription watch_;
    QLabel* headlineIcon_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* elapsed_ = nullptr;
    QList<PhaseRow*> rows_;
    QLabel* sampleReply_ = nullptr;
    AiErrorCard* errorCard_ = nullptr;
    DiagnosticsActions* actions_ = nullptr;
    QColor accent_;
};

}  // namespace idealoom
