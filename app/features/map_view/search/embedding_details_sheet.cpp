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
constexpr int detailProgressSteps = 1000;

}  // namespace

EmbeddingDetailsSheet::EmbeddingDetailsSheet(std::function<void()> cancel, EmbeddingTaskNotifier& task,
                                             QWidget* parent, Clock clock)
    : QWidget(parent), cancel_(std::move(cancel)), task_(&task), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("embedding_details_sheet"));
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

    watch_ = task.watch(this, [this] { rebuild(); });
    rebuild();
}

void EmbeddingDetailsSheet::rebuild() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!task_) {
        cancelButton_->hide();
        return;
    }
    const EmbeddingTaskState state = task_->value();
    const QColor errorColor = chromeScheme(this).error;
    auto addRow = [this](const char* key, const QString& label, const QString& value,
                         std::optional<QColor> color = std::nullopt) {
        auto* row = new DetailRow(label, value, color, this);
        row->setObjectName(QStringLiteral("detail_row_") + QLatin1String(key));
        rows_->addWidget(row);
    };
    addRow("phase", QStringLiteral("Phase"), embeddingPhaseLabel(state.phase));
    if (state.totalNodes > 0) {
        addRow("progress", QStringLiteral("Progress"), embeddingProgressText(state.processedNodes, state.totalNodes));
        auto* bar = new QProgressBar(this);
        bar->setObjectName(QStringLiteral("embedding_details_progress"));
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        bar->setRange(0, detailProgressSteps);
        bar->setValue(int(searchProgressShare(state).value_or(0.0) * detailProgressSteps));
        rows_->addWidget(bar);
    }
    const LocalDateTime now = clock_();
    if (const auto elapsed = elapsedSeconds(state, now))
        addRow("elapsed", QStringLiteral("Elapsed"), elapsedText(*elapsed));
    if (const QString eta = state.etaLabel(now); !eta.isEmpty())
        addRow("remaining", QStringLiteral("Remaining"), eta);
    if (state.message)
        addRow("status", QStringLiteral("Status"), *state.message);
    if (state.errorMessage)
        addRow("error", QStringLiteral("Error"), *state.errorMessage, errorColor);
    cancelButton_->setVisible(state.isRunning);
    // The sheet's height follows its rows.
    updateGeometry();
}

void EmbeddingDetailsSheet::closeSheet() {
    if (!platform::ModalOverlay::closeEnclosing(this, QVariant(0)))
        close();
}

QCoro::Task<void> showEmbeddingDetailsSheet(platform::OverlayHost* host, std::function<void()> cancel,
                                            EmbeddingTaskNotifier& task, QWidget* owner) {
    platform::SheetOptions options;
    options.owner = owner;
    auto* sheet = new EmbeddingDetailsSheet(std::move(cancel), task);
    co_await platform::showBottomSheet<int>(host, sheet, std::move(options));
}

}  // namespace idealoom
