#include "features/map_view/ai_sheets/map_edit_sheet.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ai/models/ai_settings.h"
#include "ai/requests/ai_service.h"
#include "ai/requests/ai_service_provider.h"
#include "ai/requests/map_edit_applier.h"
#include "ai/requests/map_edit_run.h"
#include "ai/session/ai_settings_provider.h"
#include "ai/strategies/model_strategy.h"
#include "ai/strategy_choice/model_strategy_provider.h"
#include "ai/ui/ai_run_status.h"
#include "core/logging/logger.h"
#include "core/storage/app_database.h"
#include "core/storage/contribution_store.h"
#include "core/storage/database_holder.h"
#include "core/storage/node_store.h"
#include "document/canvas_node_metrics.h"
#include "document/commands/batch_command.h"
#include "document/commands/command_stack_provider.h"
#include "document/commands/database_completion.h"
#include "document/commands/node_content_commands.h"
#include "document/commands/tree_commands.h"
#include "document/map_state.h"
#include "platform/async/after_frame.h"
#include "platform/async/clock_now.h"
#include "platform/async/detached.h"
#include "platform/async/time_limit.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"
#include "widgets/dialog_chrome_style.h"
#include "widgets/dialog_expansion.h"
#include "widgets/dialog_scroll_chrome.h"

#include "widgets/sheet_dialog_header.h"

namespace idealoom {
namespace {

constexpr int minWidth = 320;
constexpr int maxWidth = 680;
constexpr char16_t wandGlyph = 0xE663;   // Material Icons "auto_fix_high"
constexpr char16_t checkGlyph = 0xE86C;  // Material Icons "check_circle"

const QString stoppedText = QStringLiteral("Stopped.");

// A one-line title cut with an ellipsis at whatever width it gets; the whole text is its tooltip.
class ElidedTitle final : public QLabel {
public:
    ElidedTitle(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setToolTip(full_);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(full_);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

private:
    QString full_;
};

// The node a command of the batch gives AI content or a new text, for the review marks.
std::optional<QString> markedNodeId(const EditorCommand& command) {
    if (const auto* add = dynamic_cast<const AddChildNodeCommand*>(&command))
        return add->node().id();
    if (dynamic_cast<const SetLinkCommand*>(&command) || dynamic_cast<const AppendNoteCommand*>(&command) ||
        dynamic_cast<const AppendDetailCommand*>(&command) || dynamic_cast<const RenameNodeCommand*>(&command))
        return static_cast<const NodeRowCommand&>(command).node().id();
    return std::nullopt;
}

// After a batch ran and the map was asked to reload: its contribution rows and the nodes it
// marked wait for review, and the AI badges are asked again.
void showAppliedBatch(platform::StateScope& scope, const QString& mapId, const QString& sheetId,
                      const MapEditApplyResult& result, const NodeIdSet& inserted) {
    for (const QString& nodeId : result.touchedIds)
        nodeHasAiContributionsProvider.in(scope).invalidate({mapId, nodeId});
    aiBadgedNodeIdsProvider.in(scope).invalidate(mapId);
    if (!inserted.isEmpty())
        pendingContributionsProvider.in(scope).get(sheetId).set(inserted);
    NodeIdSet marked;
    for (const auto& command : result.commands) {
        if (const auto id = markedNodeId(*command); id && !result.deletedIds.contains(*id))
            marked.insert(*id);
    }
    if (!marked.isEmpty())
        pendingNodesProvider.in(scope).get(sheetId).set(marked);
}

}  // namespace

QString changeCountText(int count) {
    return QStringLiteral("%1 change%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

MapEditSheet::MapEditSheet(platform::StateScope& scope, MindMap map, QString sheetId, QString headerLabel,
                           QString headerTitle, QWidget* parent)
    : QWidget(parent), scope_(scope), map_(std::move(map)), sheetId_(std::move(sheetId)) {
    setObjectName(QStringLiteral("extend_sheet"));
    edges_ = new ScrollEdgesNotifier(this);
    const platform::ColorScheme& s = chromeScheme(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new SheetDialogHeader(
        {QStringLiteral("extend"), wandGlyph, Qt::AlignVCenter, headerLabel},
        new ElidedTitle(headerTitle, this),
        {minWidth, maxWidth, [this](QSize window) { return collapsedMaxHeight(window); }}, this);
    column->addWidget(header_);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("extend_content"));
    contentColumn_ = new QVBoxLayout(content);
    contentColumn_->setContentsMargins(0, 8, 4, 8);
    contentColumn_->setSpacing(8);
    waitingText_ = new QLabel(waitingText, content);
    waitingText_->setObjectName(QStringLiteral("extend_waiting_text"));
    waitingText_->setStyleSheet(QStringLiteral("color: %1;").arg(s.onSurfaceVariant.name()));
    contentColumn_->addWidget(waitingText_);
    failureCard_ = new AiFailureCard(QString(), QString(), {}, content);
    contentColumn_->addWidget(failureCard_);
    readyText_ = new QLabel(content);
    readyText_->setObjectName(QStringLiteral("extend_ready_text"));
    readyText_->setWordWrap(true);
    readyText_->setStyleSheet(QStringLiteral("color: %1;").arg(s.primary.name()));
    contentColumn_->addWidget(readyText_);
    contentColumn_->addStretch(1);

    contentScroll_ = new QScrollArea;
    contentScroll_->setObjectName(QStringLiteral("extend_content_scroll"));
    contentScroll_->setWidgetResizable(true);
    contentScroll_->setFrameShape(QFrame::NoFrame);
    contentScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentScroll_->setWidget(content);
    content->setAutoFillBackground(false);
    contentScroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(new ScrollEdgesReporter(edges_, contentScroll_, this), 1);
    column->addWidget(new ScrollUnderDivider(edges_, true, this));

    statusStrip_ = new QFrame(this);
    statusStrip_->setObjectName(QStringLiteral("extend_status_strip"));
    statusStrip_->setStyleSheet(QStringLiteral("#extend_status_strip { border-top: 1px solid %1; }")
                                    .arg(s.outlineVariant.name()));
    auto* strip = new QHBoxLayout(statusStrip_);
    strip->setContentsMargins(0, 8, 0, 8);
    strip->setSpacing(8);
    auto* check = new QLabel(statusStrip_);
    check->setPixmap(glyphIcon(checkGlyph, s.primary, 18).pixmap(18, 18));
    strip->addWidget(check);
    statusText_ = new QLabel(statusStrip_);
    statusText_->setObjectName(QStringLiteral("extend_status_text"));
    statusText_->setStyleSheet(QStringLiteral("color: %1;").arg(s.primary.name()));
    strip->addWidget(statusText_, 1);
    column->addWidget(statusStrip_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 12, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("extend_cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    connect(cancel, &QPushButton::clicked, this, &MapEditSheet::closeSheet);
    buttons->addWidget(cancel);
    apply_ = new QPushButton(QStringLiteral("Apply"), this);
    apply_->setObjectName(QStringLiteral("extend_apply"));
    apply_->setProperty("variant", QStringLiteral("filled"));
    auto* applyRow = new QHBoxLayout(apply_);
    applyRow->setContentsMargins(0, 0, 0, 0);
    applySpinner_ = new platform::BusyIndicator(apply_, 16);
    applySpinner_->setObjectName(QStringLiteral("extend_apply_spinner"));
    applyRow->addWidget(applySpinner_, 0, Qt::AlignCenter);
    connect(apply_, &QPushButton::clicked, this, [this] { platform::spawnDetached(apply()); });
    buttons->addWidget(apply_);
    column->addLayout(buttons);

    watchSettings();
    refresh();
}

MapEditSheet::~MapEditSheet() {
    if (cancel_)
        cancel_->cancel(QStringLiteral("sheet_closed"));
    edges_->dispose();
}

// The first time the settings are seen loaded, the run starts after that frame; never again by
// itself.
void MapEditSheet::watchSettings() {
    auto& settings = aiSettingsProvider.in(scope_);
    const auto startWhenLoaded = [this](const AiSettings& value) {
        if (started_ || !value.loaded)
            return;
        started_ = true;
        platform::afterFrame(this, [this] { run(); });
    };
    settingsWatch_ = settings.watch(this, startWhenLoaded);
    startWhenLoaded(settings.value());
}

void MapEditSheet::run() { platform::spawnDetached(runTask()); }

platform::GuardedTask<void> MapEditSheet::runTask() {
    const AiSettings settings = aiSettingsProvider.in(scope_).value();
    if (!settings.loaded || !settings.isConfigured()) {
        failureMessage_ = settings.loaded ? QStringLiteral("AI not configured — open Settings.")
                                          : QStringLiteral("Loading settings, please wait...");
        failureDetails_.reset();
        refresh();
        co_return;
    }
    if (cancel_)
        cancel_->cancel(QStringLiteral("restart"));
    const platform::CancelToken token;
    cancel_ = token;
    generating_ = true;
    failureMessage_.reset();
    failureDetails_.reset();
    reply_.clear();
    edits_.reset();
    attempt_ = 1;
    startedAt_ = platform::currentDateTime();
    refresh();

    const ModelStrategy& strategy = *modelStrategyProvider.in(scope_).value();
    const QString systemPrompt = buildSystemPrompt(strategy);
    const std::shared_ptr<const AiService> service = aiServiceProvider.in(scope_).value();
    // Callbacks and the result belong to this run only while the dialog is shown and no newer
    // run or Stop has taken over (both cancel the token).
    QPointer<MapEditSheet> self(this);
    const auto current = [self, token] { return self && !token.isCancelled(); };
    MapEditRunCallbacks callbacks;
    callbacks.onAttempt = [self, current](int attempt, int limit) {
        if (!current())
            return;
        self->attempt_ = attempt;
        self->attemptLimit_ = limit;
        self->refresh();
    };
    callbacks.onAttemptStart = [self, current] {
        if (current())
            self->reply_.clear();
    };
    callbacks.onText = [self, current](const QString& fragment) {
        if (current())
            self->reply_ += fragment;
    };
    const MapEditRunResult result = co_await runMapEditGeneration(token, feature(), callbacks, *service, settings,
                                                                  strategy, systemPrompt, userPrompt());
    if (std::holds_alternative<MapEditRunStopped>(result))
        co_return;
    generating_ = false;
    if (const auto* success = std::get_if<MapEditRunSuccess>(&result)) {
        edits_ = success->edits;
    } else if (const auto* failure = std::get_if<MapEditRunFailure>(&result)) {
        failureMessage_ = failure->message;
        failureDetails_ = failure->details;
    }
    refresh();
}

void MapEditSheet::stop() {
    if (cancel_)
        cancel_->cancel(QStringLiteral("user"));
    generating_ = false;
    failureMessage_ = stoppedText;
    failureDetails_.reset();
    refresh();
}

QCoro::Task<void> MapEditSheet::apply() {
    if (applying_ || !edits_ || edits_->empty())
        co_return;
    applying_ = true;
    refresh();

    // What the apply needs once the dialog may be gone: the rows, marks and reload still happen
    // when a click outside closed it meanwhile.
    platform::StateScope& scope = scope_;
    const QString mapId = map_.id();
    const QString sheetId = sheetId_;
    const QString labelStart = batchLabelStart();
    QPointer<MapEditSheet> self(this);
    QPointer<platform::OverlayHost> host(platform::OverlayHost::of(this));

    std::shared_ptr<AppDatabase> database;
    MapEditApplyResult result;
    std::shared_ptr<BatchCommand> batch;
    const auto failed = [self](const std::exception& error) {
        // Nothing was kept: the history leaves out a batch whose execution failed.
        logError(
            QStringLiteral("[batch] applying AI changes failed: %1").arg(QString::fromUtf8(error.what())));
        if (!self)
            return;
        self->applying_ = false;
        self->failureMessage_ = QStringLiteral("The changes could not be applied.");
        self->failureDetails_ = QString::fromUtf8(error.what());
        self->refresh();
    };
    try {
        database = databaseProvider.in(scope).database();
        const AiSettings settings = aiSettingsProvider.in(scope).value();
        // Built on a worker: a long reply does not hold the window. The commands run here.
        result = co_await MapEditApplier::buildCommandsOnWorker(
            database, *edits_, map_, canvasNodeMetrics(*this, scope, mapId, sheetId), settings.model, sheetId,
            fallbackNodeId());
    } catch (const std::exception& error) {
        failed(error);
        co_return;
    }
    if (result.commands.empty()) {
        if (self) {
            self->applying_ = false;
            self->refresh();
        }
        if (host)
            platform::showNotice(host, QStringLiteral("No matching nodes found — check node IDs"),
                                 platform::NoticeOptions::lasting(std::chrono::seconds(4)));
        co_return;
    }
    // The rows go in before the batch runs: rows written after it could take the places in the
    // table of the rows that its deletions remove, and an undo puts those back where they were.
    // They are queued ahead of it, so that a long batch's transaction holds them too and commits
    // them aside: committed here, they held the window for up to 400 ms on a busy disk.
    struct Recording {
        NodeIdSet inserted;
        bool recorded = true;
    };
    const auto recording = std::make_shared<Recording>();
    QStringList contributionIds;
    for (const AiContributionsCompanion& row : result.contributions) contributionIds.append(row.id.value());
    bool pushed = false;
    quint64 failuresBefore = 0;
    CommandStack::Move push;
    try {
        failuresBefore = database->nodes().queueFailureCount();
        database->nodes().queueWrites(
            [database = database.get(), recording, rows = result.contributions](std::optional<qint64>) {
                try {
                    // One transaction (a savepoint in the queue's): a long reply's rows go at once.
                    finishNow(database->contributions().insertAll(rows));
                    for (const AiContributionsCompanion& row : rows)
                        recording->inserted.insert(row.id.value());
                } catch (const std::exception& error) {
                    // The batch goes on, without the rows.
                    logError(QStringLiteral("[batch] recording AI contributions failed: %1")
                                 .arg(QString::fromUtf8(error.what())));
                    recording->recorded = false;
                }
                return true;
            });
        const int count = int(result.commands.size());
        auto commands = std::make_shared<std::vector<std::shared_ptr<EditorCommand>>>(result.commands);
        batch = std::make_shared<BatchCommand>(commands, labelStart + changeCountText(count) + u')');
        push = commandStackProvider(scope, mapId).push(batch);
        pushed = true;
    } catch (const std::exception& error) {
        failed(error);
    }
    if (pushed) {
        try {
            co_await database->queuedWritten(failuresBefore);
        } catch (const std::exception& error) {
            // Taken back whole: nothing was kept, as when the batch fails at once.
            commandStackProvider(scope, mapId).pushFailedAfterwards(push);
            failed(error);
            pushed = false;
        }
    }
    if (!pushed) {
        // Rows queued but not written yet are written first, and so go as well.
        try {
            if (!contributionIds.isEmpty())
                co_await database->contributions().remove(contributionIds);
        } catch (const std::exception& cleanup) {
            logError(QStringLiteral("[batch] removing the rows of a batch that did not run failed: %1")
                         .arg(QString::fromUtf8(cleanup.what())));
        }
        co_return;
    }
    const NodeIdSet inserted = recording->inserted;
    const bool recorded = recording->recorded;
    co_await platform::delay(std::chrono::milliseconds(0));
    // The reload starts at once: a long batch's rows are read on a worker only while no positions
    // are queued, and a turn later its re-placements have queued theirs.
    mapDataProvider.in(scope).invalidate(mapId);
    // A short batch's rows are read and laid out by the canvas right there; the banner, the marks
    // and the closing dialog made that turn 30 to 50 ms longer, and take the next.
    co_await platform::delay(std::chrono::milliseconds(0));
    pendingAiBatchProvider.in(scope).get(mapId).set(batch);
    if (!recorded && host)
        platform::showNotice(
            host, QStringLiteral("The AI changes were applied, but not all of them could be recorded."),
            platform::NoticeOptions::lasting(std::chrono::seconds(4)));
    showAppliedBatch(scope, mapId, sheetId, result, inserted);
    if (self)
        self->closeSheet();
}

void MapEditSheet::closeSheet() {
    if (auto* overlay = platform::ModalOverlay::enclosing(this))
        overlay->dismiss();
}

QSize MapEditSheet::sizeHint() const { return QSize(600, 380).expandedTo(QWidget::sizeHint()); }

// Draws the state: the content box, the status strip and the Apply button.
void MapEditSheet::refresh() {
    const bool failed = failureMessage_.has_value();
    const bool ready = !generating_ && !failed && edits_ && !edits_->empty();
    const int count = edits_ ? int(edits_->size()) : 0;

    waitingText_->setVisible(!failed && !generating_ && !edits_);
    if (generating_ && !failed) {
        if (!waitingRow_) {
            waitingRow_ = new AiWaitingRow(
                startedAt_, [this] { stop(); }, [this] { AiFailureCard::openDiagnostics(this); }, generatingLabel,
                attempt_, attemptLimit_);
            contentColumn_->insertWidget(1, waitingRow_);
        } else {
            waitingRow_->setStartedAt(startedAt_);
            waitingRow_->setAttempt(attempt_, attemptLimit_);
        }
    } else if (waitingRow_) {
        delete waitingRow_;
    }
    failureCard_->setVisible(failed);
    if (failed)
        failureCard_->setContent(*failureMessage_, failureDetails_.value_or(QString()), [this] { run(); });
    readyText_->setVisible(ready);
    statusStrip_->setVisible(ready);
    if (ready) {
        readyText_->setText(changeCountText(count) + QStringLiteral(" ready to apply."));
        statusText_->setText(changeCountText(count) + QStringLiteral(" ready to apply"));
    }
    apply_->setText(applying_ ? QString() : ready ? QStringLiteral("Apply ") + changeCountText(count)
                                                  : QStringLiteral("Apply"));
    applySpinner_->setVisible(applying_);
    apply_->setEnabled(!generating_ && !applying_ && ready);
}

QCoro::Task<void> MapEditSheet::open(platform::OverlayHost* host, MapEditSheet* sheet, QWidget* owner) {
    return SheetDialogHeader::open(host, sheet->header_, QMargins(20, 18, 20, 16), owner);
}

}  // namespace idealoom
