#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

#include "core/models/local_date_time.h"
#include "platform/async/clock_timer.h"
#include "platform/state/subscription.h"

class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace idealoom {

class DetailRow;
class EmbeddingTaskNotifier;

namespace platform {
class OverlayHost;
}

// The index run in detail: phase, progress, elapsed and remaining time, status and error, and
// "Cancel indexing" while the run can be cancelled. It follows the task state, but at most
// `refreshesPerSecond` times a second: the run reports every node, and a sheet redrawn that
// often would slow the run it shows. The first change after a quiet spell shows at once, the
// last one of a burst at the end of its interval. The times are computed at each refresh.
// Rows are `detail_row_phase`, `detail_row_progress`, `detail_row_elapsed`,
// `detail_row_remaining`, `detail_row_status`, `detail_row_error`; the progress bar
// `embedding_details_progress`, the buttons `embedding_details_close` and
// `embedding_details_cancel`.
class EmbeddingDetailsSheet : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<LocalDateTime()>;

    static constexpr int refreshesPerSecond = 4;

    // `cancel` is the opening bar's own cancel, whichever sheet's run the task state shows.
    EmbeddingDetailsSheet(std::function<void()> cancel, EmbeddingTaskNotifier& task, QWidget* parent = nullptr,
                          Clock clock = {});

private:
    void taskChanged();
    void refresh();
    void closeSheet();
    DetailRow* addRow(const char* key, const QString& label);

    std::function<void()> cancel_;
    QPointer<EmbeddingTaskNotifier> task_;
    Clock clock_;
    QVBoxLayout* rows_;
    DetailRow* phase_ = nullptr;
    DetailRow* progress_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    DetailRow* elapsed_ = nullptr;
    DetailRow* remaining_ = nullptr;
    DetailRow* status_ = nullptr;
    DetailRow* error_ = nullptr;
    QPushButton* cancelButton_;
    platform::ClockTimer throttle_;
    bool changedSinceRefresh_ = false;
    platform::Subscription watch_;
};

// Opens the sheet as a modal bottom sheet over the window of `host` and completes when it closes.
QCoro::Task<void> showEmbeddingDetailsSheet(platform::OverlayHost* host, std::function<void()> cancel,
                                            EmbeddingTaskNotifier& task, QWidget* owner = nullptr);

}  // namespace idealoom
