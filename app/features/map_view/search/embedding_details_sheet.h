#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

#include "core/models/local_date_time.h"
#include "platform/state/subscription.h"

class QVBoxLayout;
class QPushButton;

namespace idealoom {

class EmbeddingTaskNotifier;

namespace platform {
class OverlayHost;
}

// The index run in detail: phase, progress, elapsed and remaining time, status and error, and
// "Cancel indexing" while the run can be cancelled. Rebuilt at every change of the task state;
// the times are computed at each rebuild. Rows are `detail_row_phase`, `detail_row_progress`,
// `detail_row_elapsed`, `detail_row_remaining`, `detail_row_status`, `detail_row_error`; the
// progress bar `embedding_details_progress`, the buttons `embedding_details_close` and
// `embedding_details_cancel`.
class EmbeddingDetailsSheet : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<LocalDateTime()>;

    // `cancel` is the opening bar's own cancel, whichever sheet's run the task state shows.
    EmbeddingDetailsSheet(std::function<void()> cancel, EmbeddingTaskNotifier& task, QWidget* parent = nullptr,
                          Clock clock = {});

private:
    void rebuild();
    void closeSheet();

    std::function<void()> cancel_;
    QPointer<EmbeddingTaskNotifier> task_;
    Clock clock_;
    QVBoxLayout* rows_;
    QPushButton* cancelButton_;
    platform::Subscription watch_;
};

// Opens the sheet as a modal bottom sheet over the window of `host` and completes when it closes.
QCoro::Task<void> showEmbeddingDetailsSheet(platform::OverlayHost* host, std::function<void()> cancel,
                                            EmbeddingTaskNotifier& task, QWidget* owner = nullptr);

}  // namespace idealoom
