#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

#include "ai/models/ai_feature.h"
#include "ai/models/map_edit.h"
#include "ai/strategies/model_strategy.h"
#include "ai/ui/ai_run_status.h"
#include "core/models/mind_map.h"
#include "platform/async/cancel_token.h"
#include "platform/async/guarded_task.h"
#include "platform/state/subscription.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace idealoom {

class AiFailureCard;
class AiWaitingRow;
class ModelStrategy;
class ScrollEdgesNotifier;
class SheetDialogHeader;

namespace platform {
class BusyIndicator;
class OverlayHost;
class StateScope;
}  // namespace platform

// "1 change", "0 changes", "3 changes".
QString changeCountText(int count);

// The dialog that asks the model for map edits and applies them as one reviewed batch: it starts
// a run by itself once the AI settings have loaded, shows the waiting row, the failure card or
// how many changes are ready, and Apply pushes one batch, records the AI contributions and marks
// the changed nodes for review. The map-extend and node-extend dialogs differ only in what they
// ask and where the edits land.
//
// Element keys: extend_sheet, extend_header_label, extend_header_title, dialog_expand_button,
// extend_close, extend_waiting_text, ai_waiting_row, extend_content_scroll, ai_failure_card,
// extend_ready_text, extend_status_strip, extend_status_text, extend_cancel, extend_apply,
// extend_apply_spinner.
class MapEditSheet : public QWidget {
    Q_OBJECT
public:
    ~MapEditSheet() override;

    // Opens the sheet as a dialog over the window of `host` (a click outside closes it) and
    // resolves when it has closed; it is dismissed when `owner` goes away.
    static QCoro::Task<void> open(platform::OverlayHost* host, MapEditSheet* sheet, QWidget* owner = nullptr);

    static inline const QString waitingText = QStringLiteral("Waiting for AI response…");
    static inline const QString generatingLabel = QStringLiteral("Generating reply from LLM…");

    bool applying() const { return applying_; }
    int attempt() const { return attempt_; }
    // Room for the content box whatever state it shows; the dialog's limits cut it down.
    QSize sizeHint() const override;

protected:
    MapEditSheet(platform::StateScope& scope, MindMap map, QString sheetId, QString headerLabel, QString headerTitle,
                 QWidget* parent);

    virtual QString buildSystemPrompt(const ModelStrategy& strategy) const = 0;
    virtual QString userPrompt() const = 0;
    virtual AiFeature feature() const = 0;
    virtual std::optional<QString> fallbackNodeId() const { return std::nullopt; }
    // The batch's label up to its count of commands: "Extend map \"Plans\" with AI (".
    virtual QString batchLabelStart() const = 0;
    virtual int collapsedMaxHeight(QSize window) const = 0;

    const MindMap& map() const { return map_; }

private:
    void watchSettings();
    void run();
    platform::GuardedTask<void> runTask();
    void stop();
    // Not guarded: the rows, marks and reload of an apply still happen when the sheet goes meanwhile.
    QCoro::Task<void> apply();
    void closeSheet();
    void refresh();

    platform::StateScope& scope_;
    MindMap map_;
    QString sheetId_;
    platform::Subscription settingsWatch_;

    bool started_ = false;
    bool generating_ = false;
    bool applying_ = false;
    QString reply_;
    std::optional<MapEditList> edits_;
    std::optional<QString> failureMessage_;
    std::optional<QString> failureDetails_;
    std::optional<platform::CancelToken> cancel_;
    QDateTime startedAt_;
    int attempt_ = 1;
    int attemptLimit_ = 3;

    SheetDialogHeader* header_ = nullptr;
    QLabel* waitingText_ = nullptr;
    QPointer<AiWaitingRow> waitingRow_;
    QVBoxLayout* contentColumn_ = nullptr;
    QScrollArea* contentScroll_ = nullptr;
    AiFailureCard* failureCard_ = nullptr;
    QLabel* readyText_ = nullptr;
    QWidget* statusStrip_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* apply_ = nullptr;
    platform::BusyIndicator* applySpinner_ = nullptr;
    ScrollEdgesNotifier* edges_ = nullptr;
};

}  // namespace idealoom
