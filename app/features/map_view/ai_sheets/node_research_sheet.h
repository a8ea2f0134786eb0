#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/models/mind_map_node.h"
#include "document/commands/sheet_layout.h"
#include "platform/async/cancel_token.h"
#include "platform/async/guarded_task.h"
#include "platform/state/subscription.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace idealoom {

class AiFailureCard;
class AiWaitingRow;
class MathMarkdownView;
class RichContentView;
class ScrollEdgesNotifier;
class SheetDialogHeader;

namespace platform {
class BusyIndicator;
class OverlayHost;
class StateScope;
}  // namespace platform

// Asks before an answer replaces a note: the question, "Keep existing" and "Replace note". From
// 420 pixels on all three stand in one row; narrower, the text stands above the buttons.
//
// Element keys: confirm_replace_bar, confirm_replace_text, confirm_keep, confirm_replace.
class ConfirmReplaceBar : public QWidget {
    Q_OBJECT
public:
    ConfirmReplaceBar(std::function<void()> onKeep, std::function<void()> onReplace, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(bool wide);

    QLabel* text_ = nullptr;
    QPushButton* keep_ = nullptr;
    QPushButton* replace_ = nullptr;
    QBoxLayout* layout_ = nullptr;
    QBoxLayout* buttons_ = nullptr;
    std::optional<bool> wide_;
};

// The plain text of stored note HTML: br as a line break, a closing p or div as two, other tags
// dropped, the five common entities decoded, runs of line breaks cut to two, trimmed.
QString stripNoteHtml(const QString& html);
// The stored note that a research answer becomes: one p element per block between blank lines,
// its text escaped, single line breaks kept; the elements joined by line breaks.
QString researchNoteHtml(const QString& answer);

// "AI Research" of one node: a question about the node (one is filled in) goes to the configured
// model, and its answer becomes the node's note, one undoable step with a "note" AI contribution
// row. When the node already has a note it is shown first, and a new answer asks before it
// replaces it.
//
// Element keys: research_sheet, research_header_label, research_header_title,
// dialog_expand_button, research_close, research_question, research_ask, research_ask_spinner,
// research_answer_scroll, research_status, research_model_badge, research_copy, ai_waiting_row,
// ai_failure_card, research_existing_note, research_answer, research_empty, research_bottom_bar,
// research_bottom_text, confirm_replace_bar.
class NodeResearchSheet : public QWidget {
    Q_OBJECT
public:
    NodeResearchSheet(platform::StateScope& scope, MindMapNode node, SheetLayout layout, QWidget* parent = nullptr);
    ~NodeResearchSheet() override;

    // Opens the sheet as a dialog over the window of `host` (a tap outside closes it) and
    // resolves when it has closed; it is dismissed when `owner` goes away.
    static QCoro::Task<void> open(platform::OverlayHost* host, NodeResearchSheet* sheet, QWidget* owner = nullptr);

    static inline const QString systemPrompt = QStringLiteral(
        "You are a knowledgeable assistant. Provide a concise, factual explanation suitable for a mind map note. Plain "
        "text only — no markdown, no bullet symbols, no headers. Write every formula, equation and mathematical symbol "
        "as LaTeX: inline between $ and $, a displayed equation on its own line between $$ and $$. Never write "
        "mathematics as ASCII and never put a formula in backticks (no m_i, sqrt(x), x^2, <=).");

    const QString& answer() const { return answer_; }
    bool saved() const { return saved_; }
    bool awaitingReplace() const { return awaitingReplace_; }
    std::optional<QString> modelBadgeName() const;
    // The first line of the status row.
    QString statusText() const;
    // Room for the content box whatever state it shows; the dialog's limits cut it down.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;

private:
    void ask();
    platform::GuardedTask<void> askTask();
    void stop();
    // Not guarded: the note's command, row and reloads still happen when the sheet goes meanwhile.
    QCoro::Task<void> saveNote(int run);
    void replaceNote();
    void keepExisting();
    QString buildContext() const;
    void fail(std::exception_ptr failure);
    void refresh();
    void refreshAskButton();
    void buildQuestionRow(QVBoxLayout* column);
    QHBoxLayout* buildStatusRow(QWidget* area);
    QWidget* buildEmptyState(QWidget* area);
    QWidget* buildBottomBar();
    void fitQuestion();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    platform::StateScope& scope_;
    MindMapNode node_;
    // The node as this dialog's last saved note left it: each save is its own undo step and gives
    // back the note it replaced.
    MindMapNode noteNode_;
    SheetLayout layout_;
    platform::Subscription settingsWatch_;
    platform::Subscription contributionsWatch_;

    QString answer_;
    QString existingNoteHtml_;
    bool generating_ = false;
    bool saved_ = false;
    bool showingExisting_ = false;
    bool awaitingReplace_ = false;
    std::optional<QString> error_;
    std::optional<QString> errorDetails_;
    std::optional<platform::CancelToken> cancel_;
    std::optional<QDateTime> askStartedAt_;
    std::optional<QString> runModelName_;
    // Each question's number: a late end of an earlier one changes nothing.
    int run_ = 0;

    SheetDialogHeader* header_ = nullptr;
    QPlainTextEdit* question_ = nullptr;
    QPushButton* ask_ = nullptr;
    platform::BusyIndicator* askSpinner_ = nullptr;
    ScrollEdgesNotifier* edges_ = nullptr;
    QVBoxLayout* answerColumn_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* badge_ = nullptr;
    QToolButton* copy_ = nullptr;
    QPointer<AiWaitingRow> waitingRow_;
    AiFailureCard* failureCard_ = nullptr;
    RichContentView* existingView_ = nullptr;
    MathMarkdownView* answerView_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* bottomBar_ = nullptr;
    QLabel* bottomIcon_ = nullptr;
    QLabel* bottomText_ = nullptr;
    ConfirmReplaceBar* confirmBar_ = nullptr;
};

}  // namespace idealoom
