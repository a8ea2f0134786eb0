/*
 * Shows the state of an index run in a sheet that limits its own redraws. A change of the task
 * reaches taskChanged, which either refreshes at once or leaves a mark for the throttle timer to
 * pick up; refresh then reads the whole state and fills, shows or hides the rows. Cancel and close
 * both end in closeSheet, and showEmbeddingDetailsSheet puts the widget into a modal bottom sheet.
 */
#include "features/map_view/search/embedding_details_sheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "widgets/dialog_chrome_style.h"
#include "features/embeddings/embeddings.h"
#include "features/map_view/search/detail_row.h"
#include "features/map_view/search/search_bar_texts.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/bottom_sheet.h"

namespace idealoom {

namespace {

constexpr char16_t analyticsGlyph = 0xEF3E;
constexpr char16_t stopGlyph = 0xE047;
// Steps of the progress bar for a share from 0 to 1: 10 of 40 nodes is 0.25 and so 250 steps.
constexpr int detailProgressSteps = 1000;

}  // namespace

EmbeddingDetailsSheet::EmbeddingDetailsSheet(std::function<void()> cancel, EmbeddingTaskNotifier& task,
                                             QWidget* parent, Clock clock)
    : QWidget(parent), cancel_(std::move(cancel)), task_(&task), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("embedding_details_sheet"));
    // An empty clock means the system time; a caller can pass its own to fix the times shown.
    if (!clock_)
        clock_ = [] { return LocalDateTime::now(); };
    const platform::ColorScheme& scheme = chromeScheme(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("embedding_details_icon"));
    icon->setPixmap(glyphIcon(analyticsGlyph, scheme.primary, 22).pixmap(22, 22));
    auto* title = new QLabel(QStringLiteral("Embedding progress"), this);
    title->setObjectName(QStringLiteral("embedding_details_title"));
    title->setProperty("textStyle", QStringLiteral("title"));
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("embedding_details_close"));
    close->setToolTip(QStringLiteral("Close"));
    close->setIcon(glyphIcon(glyphs::close, scheme.onSurfaceVariant, 20));
    close->setIconSize(QSize(20, 20));
    connect(close, &QToolButton::clicked, this, &EmbeddingDetailsSheet::closeSheet);
    header->addWidget(icon);
    header->addWidget(title, 1);
    header->addWidget(close);
    layout->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("embedding_details_divider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.outlineVariant.name()));
    layout->addWidget(divider);

    rows_ = new QVBoxLayout;
    rows_->setSpacing(0);
    layout->addLayout(rows_);
    // Every row exists from the start and is shown or hidden: rows made anew at each change
    // would be shown only at the next turn of the event loop, which a busy run seldom gives.
    phase_ = addRow("phase", QStringLiteral("Phase"));
    progress_ = addRow("progress", QStringLiteral("Progress"));
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("embedding_details_progress"));
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    progressBar_->setRange(0, detailProgressSteps);
    // Goes into the same layout between two addRow calls, which places the bar right under the
    // progress row.
    rows_->addWidget(progressBar_);
    elapsed_ = addRow("elapsed", QStringLiteral("Elapsed"));
    remaining_ = addRow("remaining", QStringLiteral("Remaining"));
    status_ = addRow("status", QStringLiteral("Status"));
    error_ = addRow("error", QStringLiteral("Error"));

    cancelButton_ = new QPushButton(QStringLiteral("Cancel indexing"), this);
    cancelButton_->setObjectName(QStringLiteral("embedding_details_cancel"));
    cancelButton_->setProperty("variant", QStringLiteral("outlined"));
    cancelButton_->setProperty("destructive", true);
    cancelButton_->setIcon(glyphIcon(stopGlyph, scheme.error, 18));
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        // The callback may end the run and so change the task state; the sheet closes anyway.
        if (cancel_)
            cancel_();
        closeSheet();
    });
    layout->addWidget(cancelButton_, 0, Qt::AlignLeft);

    // Single shot, so that the timer runs on only when the timeout handler starts it again. At 4
    // refreshes a second the interval is 250 ms.
    throttle_.setSingleShot(true);
    throttle_.setInterval(std::chrono::milliseconds(1000 / refreshesPerSecond));
    // Changes at 0, 100 and 200 ms give a refresh at 0 and one at 250 for the other two. If
    // nothing more comes by 500 ms, the timer is not started again, and the next change shows at
    // once.
    connect(&throttle_, &platform::ClockTimer::timeout, this, [this] {
        if (!changedSinceRefresh_)
            return;
        refresh();
        throttle_.start();
    });
    // Comes after the rows and the timer are set up, because the callback uses both. The refresh
    // that follows shows the present state without starting the throttle.
    watch_ = task.watch(this, [this] { taskChanged(); });
    refresh();
}

// Appends to rows_, so the order of the calls is the order on screen. The key becomes the end of
// the object name.
DetailRow* EmbeddingDetailsSheet::addRow(const char* key, const QString& label) {
    auto* row = new DetailRow(label, QString(), std::nullopt, this);
    row->setObjectName(QStringLiteral("detail_row_") + QLatin1String(key));
    rows_->addWidget(row);
    return row;
}

void EmbeddingDetailsSheet::taskChanged() {
    // Marked before the timer is checked: during a running interval this mark is what makes the
    // timeout refresh.
    changedSinceRefresh_ = true;
    if (throttle_.isActive())
        return;
    refresh();
    throttle_.start();
}

void EmbeddingDetailsSheet::refresh() {
    // Cleared before the state is read, so a change reported while the rows are being filled is
    // marked again and not lost.
    changedSinceRefresh_ = false;
    // The notifier is held by a guarded pointer and may be gone before the sheet. The phase row
    // then stays with its last text, and the rest is hidden.
    if (!task_) {
        for (QWidget* row : {static_cast<QWidget*>(progress_), static_cast<QWidget*>(progressBar_),
                             static_cast<QWidget*>(elapsed_), static_cast<QWidget*>(remaining_),
                             static_cast<QWidget*>(status_), static_cast<QWidget*>(error_)})
            row->hide();
        cancelButton_->hide();
        return;
    }
    // One copy of the state serves the whole refresh, so the rows agree with each other.
    const EmbeddingTaskState state = task_->value();
    phase_->setValue(embeddingPhaseLabel(state.phase));
    // Without a total there is no share to show; the row and the bar keep their old values but are
    // hidden.
    const bool counted = state.totalNodes > 0;
    if (counted) {
        progress_->setValue(embeddingProgressText(state.processedNodes, state.totalNodes));
        progressBar_->setValue(int(searchProgressShare(state).value_or(0.0) * detailProgressSteps));
    }
    progress_->setVisible(counted);
    progressBar_->setVisible(counted);
    // Read once, so that elapsed and remaining time refer to the same moment.
    const LocalDateTime now = clock_();
    const auto seconds = elapsedSeconds(state, now);
    if (seconds)
        elapsed_->setValue(elapsedText(*seconds));
    elapsed_->setVisible(seconds.has_value());
    const QString eta = state.etaLabel(now);
    remaining_->setValue(eta);
    remaining_->setVisible(!eta.isEmpty());
    status_->setValue(state.message.value_or(QString()));
    status_->setVisible(state.message.has_value());
    // The colour has to be given at each call, since setValue without one removes it.
    error_->setValue(state.errorMessage.value_or(QString()), chromeScheme(this).error);
    error_->setVisible(state.errorMessage.has_value());
    cancelButton_->setVisible(state.isRunning);
}

void EmbeddingDetailsSheet::closeSheet() {
    // If closeEnclosing reports that it closed nothing, the widget closes itself. The 0 fits the
    // int result that showEmbeddingDetailsSheet asks for and then drops.
    if (!platform::ModalOverlay::closeEnclosing(this, QVariant(0)))
        close();
}

QCoro::Task<void> showEmbeddingDetailsSheet(platform::OverlayHost* host, std::function<void()> cancel,
                                            EmbeddingTaskNotifier& task, QWidget* owner) {
    platform::SheetOptions options;
    options.owner = owner;
    // Made without a parent and handed to showBottomSheet. The sheet keeps a guarded pointer to
    // the task, not the reference.
    auto* sheet = new EmbeddingDetailsSheet(std::move(cancel), task);
    co_await platform::showBottomSheet<int>(host, sheet, std::move(options));
}

}  // namespace idealoom
