/*
 * Draws the list of model downloads for one runtime and keeps it in step with the download
 * manager. Curated models, the installed map and the jobs are merged into rows, the rows are
 * sorted into sections, and each row of a section gets a tile whose buttons call back into the
 * manager. A change in the manager schedules a refresh, which updates the tiles in place or, when
 * the sections differ from those last drawn, rebuilds the list. While the pointer is over a list
 * with tiles, that rebuild waits. A one-second clock redraws attached downloads in progress, so
 * that quiet time is counted without news from the manager.
 */
#include "ai/ui/downloads_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ai/messages/download_messages.h"
#include "ai/models/known_providers.h"
#include "ai/ui/download_format.h"
#include "ai/ui/runtime_error_card.h"
#include "platform/async/after_frame.h"
#include "platform/async/clock_timer.h"
#include "platform/async/detached.h"
#include "platform/state/state_scope.h"
#include "platform/theme/color_scheme.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/icon_font.h"
#include "widgets/dialog_chrome_flow_layout.h"
#include "widgets/dialog_chrome_style.h"

namespace idealoom {
namespace {

namespace glyph {
constexpr char16_t download = 0xe2c4;  // file_download
constexpr char16_t link = 0xe157;
constexpr char16_t linkOff = 0xe16f;
constexpr char16_t refresh = 0xe5d5;
constexpr char16_t close = 0xe5cd;
constexpr char16_t check = 0xe5ca;
}  // namespace glyph

constexpr int kActionGlyph = 20;
constexpr int kProgressSteps = 1000;

// A one-line label that ends in an ellipsis instead of widening the sheet; text() stays whole.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Zero width lets a layout make the label narrower than its text; the height still comes from
    // QLabel.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    // QLabel's own painting is not called, so the pen and the font are set by hand here. The text
    // is shortened at paint time and thus follows each change of width.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

// A scroll area as tall as what it holds, so that the sheet takes no more height than its rows.
class FittingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // The height is the content's hint plus the frame at top and bottom; the width stays that of
    // QScrollArea. Without a content widget the base hint is used whole.
    QSize sizeHint() const override {
        const QWidget* content = widget();
        if (!content)
            return QScrollArea::sizeHint();
        return {QScrollArea::sizeHint().width(), content->sizeHint().height() + 2 * frameWidth()};
    }
};

QLabel* smallMuted(const QString& key, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    label->setProperty("textStyle", QStringLiteral("caption"));
    label->setProperty("textColor", QStringLiteral("muted"));
    // Job texts end up in these labels, and plain text shows them as written instead of reading
    // them as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QToolButton* actionButton(const QString& key, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tooltip);
    // The button has an icon and no text, so the tooltip also serves as its name for assistive
    // tools.
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(kActionGlyph, kActionGlyph));
    return button;
}

// Adapts a task with a result to one without, for spawning detached. The task is taken by value,
// so it lives in this coroutine's frame until it has finished.
QCoro::Task<void> dropResult(QCoro::Task<bool> task) { co_await std::move(task); }

void keepRoomWhenHidden(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    // A layout normally gives a hidden widget no space. sizePolicy() returns a copy, so the
    // changed policy has to be set again.
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// Queued jobs have nothing to measure yet and completed, failed or canceled ones no longer move,
// so these get no bar.
bool showsBar(DownloadStatus status) {
    return status == DownloadStatus::resolving || status == DownloadStatus::downloading || status == DownloadStatus::finalising ||
           status == DownloadStatus::stalled || status == DownloadStatus::detached;
}

}  // namespace

QList<ModelDownloadRow> buildDownloadRows(const QList<CuratedModel>& curated, const std::map<QString, bool>& installed,
                                          const QList<DownloadJob>& jobs, const QString& providerId) {
    QList<ModelDownloadRow> rows;
    const auto jobOf = [&](const QString& modelId) -> std::optional<DownloadJob> {
        for (const DownloadJob& job : jobs) {
            // Both parts of the key must match: a job for the same model at another provider is
            // not this row's job. The first match wins.
            if (job.key == DownloadJobKey{modelId, providerId})
                return job;
        }
        return std::nullopt;
    };
    QStringList curatedIds;
    for (const CuratedModel& model : curated) {
        curatedIds << model.id;
        // A model missing from the map counts as not installed, which is also the case for every
        // model before the first reconcile.
        const auto it = installed.find(model.id);
        rows.append({model.id, model.displayName, it != installed.end() && it->second, jobOf(model.id), model.sizeBytes});
    }
    for (const DownloadJob& job : jobs) {
        // Jobs of curated models were already attached to their rows above; taking them here again
        // would list those models twice.
        if (job.key.providerId != providerId || curatedIds.contains(job.key.modelId))
            continue;
        rows.append({job.key.modelId, job.displayName, false, job, std::nullopt});
    }
    return rows;
}

QList<DownloadSection> downloadSections(const QList<ModelDownloadRow>& rows) {
    // The tests below address these entries by index, so the order here and the indices must
    // change together.
    QList<DownloadSection> sections{
        {QStringLiteral("Ongoing"), QStringLiteral("downloads-section-ongoing"), {}},
        {QStringLiteral("Failed"), QStringLiteral("downloads-section-failed"), {}},
        {QStringLiteral("Completed"), QStringLiteral("downloads-section-completed"), {}},
        {QStringLiteral("Available"), QStringLiteral("downloads-section-available"), {}},
    };
    for (const ModelDownloadRow& row : rows) {
        // Without a job this is false for every status.
        const auto hasStatus = [&row](DownloadStatus wanted) { return row.job && row.job->status == wanted; };
        // The four tests are independent, not a chain of else branches. An installed model whose
        // job failed passes the second and the third, and so stands under both Failed and
        // Completed.
        if (row.job && row.job->isActive())
            sections[0].rows.append(row);
        if (hasStatus(DownloadStatus::failed))
            sections[1].rows.append(row);
        if (row.installed || hasStatus(DownloadStatus::completed))
            sections[2].rows.append(row);
        // A canceled job puts its model back on offer, unless the model is installed.
        if (!row.installed && (!row.job || hasStatus(DownloadStatus::canceled)))
            sections[3].rows.append(row);
    }
    return sections;
}

QString downloadStatusLabel(const DownloadJob& job, const QString& runtimeName) {
    switch (job.status) {
    case DownloadStatus::queued: return QStringLiteral("Queued");
    case DownloadStatus::resolving:
        return job.statusText.isEmpty() ? QStringLiteral("Preparing…") : QStringLiteral("Preparing… ") + job.statusText;
    case DownloadStatus::downloading: return QStringLiteral("Downloading");
    case DownloadStatus::finalising: return QStringLiteral("Finalising…");
    case DownloadStatus::stalled: return QStringLiteral("Stalled — no recent progress");
    case DownloadStatus::detached: return QStringLiteral("Still downloading in ") + runtimeName;
    case DownloadStatus::completed: return QStringLiteral("Downloaded");
    case DownloadStatus::failed: return QStringLiteral("Failed");
    case DownloadStatus::canceled: return QStringLiteral("Canceled");
    }
    // Reached only when the status matches none of the cases. As the switch has no default, a
    // compiler can warn when a new status lacks its text.
    return {};
}

DownloadStats downloadStats(const DownloadJob& job, const QDateTime& now) {
    DownloadStats stats;
    // Counted bytes win over the job's own progress label, which is shown only when there is no
    // count.
    if (job.completed)
        stats.bytes = formatByteProgress(job.completed, job.total);
    else if (job.progressLabel)
        stats.bytes = job.progressLabel;
    // The expected size stands in only while the real total is unknown; otherwise the bytes text
    // already names the total.
    if (!job.total && job.expectedBytes) {
        if (const auto size = formatBytes(job.expectedBytes))
            stats.estimate = DownloadMessages::estimatedTotal(*size);
    }
    // Rate, time left and quiet time are given only for a download that is attached; in other
    // states both parts stay empty.
    if (job.status == DownloadStatus::downloading && job.attached) {
        // Without a last progress time or a valid `now` the quiet time is 0 and the rate is kept.
        // With both, news 9 seconds old still shows the rate, and news 10 seconds old shows the
        // quiet text and no time left.
        const qint64 quiet = job.lastProgressAt && now.isValid() ? job.lastProgressAt->secsTo(now) : 0;
        if (quiet >= kQuietAfter.count()) {
            stats.rate = DownloadMessages::quietFor(quiet);
        } else {
            stats.rate = formatRate(job.bytesPerSecond());
            stats.eta = formatEta(job.eta());
        }
    }
    return stats;
}

// --- the tile ---

DownloadJobTile::DownloadJobTile(ModelDownloadRow row, QString providerId, QString baseUrl, DownloadManager& manager,
                                 QWidget* parent)
    : QWidget(parent),
      row_(std::move(row)),
      providerId_(std::move(providerId)),
      baseUrl_(std::move(baseUrl)),
      runtimeName_(providerById(providerId_).name),
      manager_(manager) {
    // The order matters: refresh() writes to the labels, buttons and bar that build() creates.
    build();
    refresh();
}

void DownloadJobTile::build() {
    const QString id = row_.modelId;
    setObjectName(QStringLiteral("download-row-") + id);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 6, 0, 6);
    column_->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    title_ = new ElidedLabel(this);
    title_->setObjectName(QStringLiteral("download-title-") + id);
    QFont semibold = title_->font();
    semibold.setWeight(QFont::DemiBold);
    title_->setFont(semibold);
    subtitle_ = new ElidedLabel(this);
    subtitle_->setObjectName(QStringLiteral("download-subtitle-") + id);
    subtitle_->setProperty("textStyle", QStringLiteral("caption"));
    subtitle_->setProperty("textColor", QStringLiteral("muted"));
    names->addWidget(title_);
    names->addWidget(subtitle_);
    top->addLayout(names, 1);

    // The key is copied into the click handlers and the id into the object names, once. This holds
    // because the sheet gives a tile only rows of the model it was built for; a row of another
    // model would leave the buttons acting on the old one.
    const DownloadJobKey key{id, providerId_};
    reattach_ = actionButton(QStringLiteral("download-action-reattach-") + id, QStringLiteral("Reattach"), this);
    retry_ = actionButton(QStringLiteral("download-action-retry-") + id, QStringLiteral("Retry"), this);
    cancel_ = actionButton(QStringLiteral("download-action-cancel-") + id, DownloadMessages::cancelVerb(providerId_), this);
    start_ = actionButton(QStringLiteral("download-action-start-") + id, QStringLiteral("Download"), this);
    doneMark_ = new QLabel(this);
    doneMark_->setObjectName(QStringLiteral("download-done-") + id);
    // The buttons do not wait: the sheet redraws from the queue's state.
    connect(reattach_, &QToolButton::clicked, this, [this, key] { platform::spawnDetached(dropResult(manager_.retry(key))); });
    // Reattach and Retry make the same call and differ in icon and tooltip; refresh() never shows
    // both at once.
    connect(retry_, &QToolButton::clicked, this, [this, key] { platform::spawnDetached(dropResult(manager_.retry(key))); });
    connect(cancel_, &QToolButton::clicked, this, [this, key] { platform::spawnDetached(manager_.cancel(key)); });
    // Starting needs the base URL as well, while retry and cancel find their job by the key alone.
    connect(start_, &QToolButton::clicked, this, [this, key] {
        platform::spawnDetached(dropResult(manager_.start(baseUrl_, key.modelId, key.providerId)));
    });
    for (QWidget* action : {static_cast<QWidget*>(reattach_), static_cast<QWidget*>(retry_), static_cast<QWidget*>(cancel_),
                            static_cast<QWidget*>(start_), static_cast<QWidget*>(doneMark_)})
        top->addWidget(action, 0, Qt::AlignVCenter);
    column_->addLayout(top);

    // The status (or the size) line, the bar and the stats line keep their room in every state, so
    // that a row does not grow under the pointer when its download starts or ends.
    auto* statusLine = statusLine_ = new QWidget(this);
    statusLine->setObjectName(QStringLiteral("download-status-line-") + id);
    auto* statusRow = new QHBoxLayout(statusLine);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    status_ = new QLabel(statusLine);
    status_->setObjectName(QStringLiteral("download-status-") + id);
    status_->setTextFormat(Qt::PlainText);
    size_ = smallMuted(QStringLiteral("download-size-") + id, statusLine);
    statusRow->addWidget(status_);
    statusRow->addWidget(size_);
    statusRow->addStretch(1);
    fitReservedLines();
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("download-bar-") + id);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    keepRoomWhenHidden(bar_);

    stats_ = new QWidget(this);
    stats_->setObjectName(QStringLiteral("download-stats-") + id);
    auto* flow = new FlowLayout(stats_, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    // The order is fixed: refresh() fills these labels by index with bytes, estimate, rate and
    // time left.
    const QStringList statKeys{QStringLiteral("download-bytes-"), QStringLiteral("download-estimate-"),
                               QStringLiteral("download-rate-"), QStringLiteral("download-eta-")};
    for (int i = 0; i < statKeys.size(); ++i) {
        // The first text has no separator before it, so the separator at index i - 1 belongs to
        // the text at index i.
        if (i > 0) {
            QLabel* separator = smallMuted(QStringLiteral("download-stats-separator"), stats_);
            separator->setText(QStringLiteral("•"));
            statSeparators_ << separator;
            flow->addWidget(separator);
        }
        QLabel* text = smallMuted(statKeys[i] + id, stats_);
        statTexts_ << text;
        flow->addWidget(text);
    }
    // The stats line is hidden for rows without a job, and its reserved room keeps the row's
    // height the same when one starts.
    keepRoomWhenHidden(stats_);

    // The job's own explanation of where it stands, which differs by how it got there.
    stalledNote_ = smallMuted(QStringLiteral("download-stalled-note-") + id, this);
    detachedNote_ = smallMuted(QStringLiteral("download-detached-note-") + id, this);
    canceledNote_ = smallMuted(QStringLiteral("download-canceled-note-") + id, this);
    // The notes can be longer than the row is wide, so they wrap; this is why showing one changes
    // the row's height.
    for (QLabel* note : {stalledNote_, detachedNote_, canceledNote_}) note->setWordWrap(true);
    // The status, size and stats labels all exist by now, which the measuring needs.
    fitReservedLines();

    for (QWidget* part :
         {statusLine, static_cast<QWidget*>(bar_), stats_, static_cast<QWidget*>(stalledNote_),
          static_cast<QWidget*>(detachedNote_), static_cast<QWidget*>(canceledNote_)})
        column_->addWidget(part);
    paintGlyphs();
}

void DownloadJobTile::setRow(ModelDownloadRow row, bool keepHeight) {
    // Read before the new flag is stored: true when notes were held back earlier and may now be
    // shown.
    const bool catchUp = explanationsBehind_ && !keepHeight;
    // Stored even when the row is unchanged, because refreshTime() redraws without a flag of its
    // own and relies on this one.
    keepHeight_ = keepHeight;
    // The comparison covers the whole job too. An equal row is skipped unless held-back notes are
    // due, since nothing else would bring them up to date.
    if (row == row_ && !catchUp)
        return;
    row_ = std::move(row);
    refresh();
}

void DownloadJobTile::refresh() {
    const std::optional<DownloadJob>& job = row_.job;
    title_->setText(row_.displayName);
    subtitle_->setText(row_.modelId);

    const std::optional<DownloadStatus> status = job ? std::optional(job->status) : std::nullopt;
    // Comparing an empty status with a value gives false, so the tests below also hold for a row
    // without a job.
    const bool offerStart = (!job || status == DownloadStatus::canceled) && !row_.installed;
    // Such a job can be canceled and nothing else. Each of the other four widgets requires the
    // opposite, and their status tests exclude one another, so at most one of the five shows at a
    // time.
    const bool attachedOrQueued = job && (job->attached || status == DownloadStatus::queued);
    const bool watched = status == DownloadStatus::detached || status == DownloadStatus::stalled;
    // Only LM Studio's transfers can go on without us; a stalled Ollama pull is simply asked again.
    const bool lmStudio = providerId_ == QLatin1String("lmstudio");
    reattach_->setVisible(!attachedOrQueued && watched && lmStudio);
    // A stalled or detached job offers Retry here for providers other than LM Studio, which gets
    // Reattach instead.
    retry_->setVisible(!attachedOrQueued && (status == DownloadStatus::failed || (watched && !lmStudio)));
    cancel_->setVisible(attachedOrQueued);
    doneMark_->setVisible(!attachedOrQueued && status == DownloadStatus::completed);
    start_->setVisible(offerStart && !attachedOrQueued);

    // Without a job the line reads "Downloaded" for an installed model, or shows the curated size,
    // if known, for one that is not.
    if (!job) {
        status_->setText(QStringLiteral("Downloaded"));
        status_->setVisible(row_.installed);
        const std::optional<QString> size = row_.sizeBytes ? formatBytes(row_.sizeBytes) : std::nullopt;
        size_->setText(size.value_or(QString()));
        size_->setVisible(!row_.installed && size.has_value());
        bar_->setVisible(false);
        stats_->setVisible(false);
        refreshExplanations();
        // All that follows reads the job, which does not exist here.
        return;
    }

    size_->setVisible(false);
    status_->setVisible(true);
    status_->setText(downloadStatusLabel(*job, runtimeName_));

    bar_->setVisible(showsBar(job->status));
    // A known fraction gives a measured bar: 0.4567 becomes step 456 of 1000, the rest being cut
    // off.
    if (const std::optional<double> fraction = job->fraction()) {
        bar_->setRange(0, kProgressSteps);
        bar_->setValue(int(*fraction * kProgressSteps));
    } else {
        bar_->setRange(0, 0);  // moving without a value
    }

    const DownloadStats stats = downloadStats(*job, manager_.now());
    // Same order as the labels made in build().
    const std::optional<QString> parts[] = {stats.bytes, stats.estimate, stats.rate, stats.eta};
    bool anyBefore = false;
    for (int i = 0; i < 4; ++i) {
        statTexts_[i]->setText(parts[i].value_or(QString()));
        statTexts_[i]->setVisible(parts[i].has_value());
        // A separator needs a text after it and some text before it. With bytes and rate but no
        // estimate or time left, only the separator before the rate shows, so none stands at an
        // end or next to another.
        if (i > 0)
            statSeparators_[i - 1]->setVisible(parts[i].has_value() && anyBefore);
        anyBefore = anyBefore || parts[i].has_value();
    }
    stats_->setVisible(anyBefore);

    refreshExplanations();
}

void DownloadJobTile::refreshExplanations() {
    // Notes and the failure card change the row's height, so they stay as they are and only the
    // debt is recorded. The next setRow() without the flag sees it and refreshes even an equal
    // row.
    if (keepHeight_) {
        explanationsBehind_ = true;
        return;
    }
    explanationsBehind_ = false;
    const std::optional<DownloadJob>& job = row_.job;
    const std::pair<QLabel*, DownloadStatus> notes[] = {{stalledNote_, DownloadStatus::stalled},
                                                        {detachedNote_, DownloadStatus::detached},
                                                        {canceledNote_, DownloadStatus::canceled}};
    for (const auto& [note, noteStatus] : notes) {
        // A note without text stays hidden, so that it takes no room in the column.
        const bool shows = job && job->status == noteStatus && !job->statusText.isEmpty();
        note->setText(shows ? job->statusText : QString());
        note->setVisible(shows);
    }

    const bool failed = job && job->status == DownloadStatus::failed;
    // The card is made at the first failure and reused for later ones with new inputs. It is added
    // last and therefore stands below the notes.
    if (failed && !errorCard_) {
        errorCard_ = new RuntimeErrorCard(job->error, baseUrl_, runtimeName_,
                                          QStringLiteral("download-error-details-") + row_.modelId, this);
        column_->addWidget(errorCard_);
    } else if (failed) {
        errorCard_->setInputs(job->error, baseUrl_, runtimeName_);
    }
    // Once the job leaves the failed state the card is hidden, not deleted, and waits for another
    // failure.
    if (errorCard_)
        errorCard_->setVisible(failed);
}

void DownloadJobTile::refreshTime() {
    // The same condition under which downloadStats() reads the time. refresh() is called directly,
    // since setRow() would skip the unchanged row.
    if (row_.job && row_.job->status == DownloadStatus::downloading && row_.job->attached)
        refresh();
}

void DownloadJobTile::paintGlyphs() {
    // The icons are drawn in the scheme's colours and do not follow it by themselves, so
    // changeEvent() calls this again when the palette changes.
    const platform::ColorScheme& scheme = chromeScheme(this);
    reattach_->setIcon(glyphIcon(glyph::link, scheme.onSurfaceVariant, kActionGlyph));
    retry_->setIcon(glyphIcon(glyph::refresh, scheme.onSurfaceVariant, kActionGlyph));
    cancel_->setIcon(glyphIcon(providerId_ == QLatin1String("lmstudio") ? glyph::linkOff : glyph::close, scheme.onSurfaceVariant,
                               kActionGlyph));
    start_->setIcon(glyphIcon(glyph::download, scheme.primary, kActionGlyph));
    doneMark_->setPixmap(glyphIcon(glyph::check, scheme.primary, kActionGlyph).pixmap(kActionGlyph, kActionGlyph));
}

void DownloadJobTile::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        paintGlyphs();
    // Such events can arrive before build() has made the stats line; there is nothing to measure
    // then.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) && stats_)
        fitReservedLines();
}

// One line of the status's text and one of the stats' captions, whatever they show now.
void DownloadJobTile::fitReservedLines() {
    // The first stats label is read by index below, so the list must not be empty.
    if (!statusLine_ || statTexts_.isEmpty())
        return;
    // Polishing applies the style's font first; otherwise the height could be measured with a font
    // the label will not use.
    status_->ensurePolished();
    size_->ensurePolished();
    // The status and the size take turns on this line, so it is as tall as the taller of their
    // fonts and does not move when they change places.
    statusLine_->setFixedHeight(
        std::max(QFontMetrics(status_->font()).height(), QFontMetrics(size_->font()).height()));
    statTexts_[0]->ensurePolished();
    // A minimum and not a fixed height: the line is reserved when empty, yet the stats may still
    // take more room.
    stats_->setMinimumHeight(QFontMetrics(statTexts_[0]->font()).height());
}

// --- the sheet ---

ModelDownloadsSheet::ModelDownloadsSheet(QString providerId, QString baseUrl, DownloadManager& manager, QWidget* parent)
    : QWidget(parent),
      providerId_(std::move(providerId)),
      baseUrl_(std::move(baseUrl)),
      runtimeName_(providerById(providerId_).name),
      manager_(manager) {
    setObjectName(QStringLiteral("downloads-sheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("downloads-icon"));
    icon->setPixmap(glyphIcon(glyph::download, chromeScheme(this).primary, 22).pixmap(22, 22));
    header->addWidget(icon);
    auto* title = new QLabel(runtimeName_ + QStringLiteral(" downloads"), this);
    title->setObjectName(QStringLiteral("downloads-title"));
    title->setProperty("textStyle", QStringLiteral("titleSmall"));
    header->addWidget(title, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("downloads-close-button"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setAutoRaise(true);
    close->setIconSize(QSize(20, 20));
    close->setIcon(glyphIcon(glyph::close, chromeScheme(this).onSurfaceVariant, 20));
    connect(close, &QToolButton::clicked, this, &ModelDownloadsSheet::closeSheet);
    header->addWidget(close);
    column->addLayout(header);

    // The text is set once; reconcileOnce() decides whether the banner shows. Until its result is
    // in, the banner stays hidden.
    banner_ = new QLabel(runtimeName_ + QStringLiteral(" is not responding at ") + baseUrl_ +
                             QStringLiteral(", so what it already has is unknown. Start it from Settings, then reopen this."),
                         this);
    banner_->setObjectName(QStringLiteral("downloads-unreachable-banner"));
    banner_->setProperty("textColor", QStringLiteral("error"));
    banner_->setWordWrap(true);
    banner_->setTextFormat(Qt::PlainText);
    banner_->hide();
    column->addWidget(banner_);

    auto* scroll = new FittingScrollArea(this);
    scroll->setObjectName(QStringLiteral("downloads-list"));
    // The content takes the width of the viewport. With the horizontal scroll bar off, long names
    // are shortened by their labels instead of running out of sight.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listContent_ = new QWidget(scroll);
    listContent_->setObjectName(QStringLiteral("downloads-list-content"));
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(0, 0, 8, 0);
    listLayout_->setSpacing(2);
    scroll->setWidget(listContent_);
    list_ = scroll;
    column->addWidget(scroll, 1);

    // Only set up here; refresh() starts and stops it as downloads come and go.
    clockTick_ = new platform::ClockTimer(this);
    clockTick_->setInterval(std::chrono::seconds(1));
    connect(clockTick_, &platform::ClockTimer::timeout, this, [this] {
        for (DownloadJobTile* tile : tiles_) tile->refreshTime();
    });

    // Placed after the list and the clock are made, because a refresh uses both.
    watch_ = manager_.watch(this, [this] { scheduleRefresh(); });
    // This first draw has no reconcile result yet, so no curated model counts as installed.
    refresh();
    // The sheet may be gone by the time the frame has passed, which the guarded pointer reveals.
    QPointer<ModelDownloadsSheet> self(this);
    platform::afterFrame(this, [self] {
        if (self)
            platform::spawnDetached(self->reconcileOnce());
    });
}

QSize ModelDownloadsSheet::sizeHint() const {
    QSize hint = QWidget::sizeHint();
    // The elided labels ask for no width, so the rows alone would make the sheet too narrow; 480
    // is the least it asks for.
    return {std::max(hint.width(), 480), hint.height()};
}

platform::GuardedTask<void> ModelDownloadsSheet::reconcileOnce() {
    DownloadManager* manager = &manager_;
    // The manager can be destroyed while the reconcile is awaited. Since refresh() reads it
    // through a plain reference, its life is checked before going on.
    QPointer<DownloadManager> managerAlive(manager);
    const ReconcileResult result = co_await manager->reconcile(baseUrl_, providerId_);
    if (!managerAlive)
        co_return;
    // Stored before the refresh, which takes the installed models from it.
    reconcile_ = result;
    banner_->setVisible(!result.reachable);
    refresh();
}

// Progress items can come faster than frames: one redraw per turn of the event loop.
void ModelDownloadsSheet::scheduleRefresh() {
    // A redraw is already on its way and will read the manager's newest state, so further calls
    // before it have nothing to add.
    if (refreshPending_)
        return;
    refreshPending_ = true;
    QPointer<ModelDownloadsSheet> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // Cleared before the redraw, so that a change arriving during refresh() schedules another
        // one instead of being lost.
        self->refreshPending_ = false;
        self->refresh();
    });
}

void ModelDownloadsSheet::refresh() {
    const std::map<QString, bool> installed = reconcile_ ? reconcile_->installed : std::map<QString, bool>{};
    const QList<ModelDownloadRow> rows =
        buildDownloadRows(curatedModelsFor(providerId_), installed, manager_.value().jobsFor(providerId_), providerId_);
    const QList<DownloadSection> sections = downloadSections(rows);
    // The keys of the filled sections with their model ids in order. Empty sections are left out,
    // as rebuildList() draws nothing for them. Equal shapes mean that the tiles match the rows one
    // by one.
    QList<QPair<QString, QStringList>> shape;
    for (const DownloadSection& section : sections) {
        QStringList ids;
        for (const ModelDownloadRow& row : section.rows)
            ids << row.modelId;
        if (!ids.isEmpty())
            shape.append({section.key, ids});
    }
    // A list without tiles has nothing to hold in place, so it may be rebuilt even under the
    // pointer.
    const bool pointerOver = !tiles_.isEmpty() && underMouse();
    const bool keepInPlace = shape != shape_ && pointerOver;
    // shape_ is left as last drawn on this path, so the first refresh without the pointer still
    // finds the difference and rebuilds.
    if (keepInPlace) {
        // Each tile shows its model's news where it stands; the sections follow once the pointer leaves.
        reshapePending_ = true;
        // Rows are matched by model id because the order may have changed. Going through the tiles
        // updates both tiles of a model that stands in two sections. A model without a tile waits
        // for the rebuild.
        for (DownloadJobTile* tile : tiles_) {
            for (const ModelDownloadRow& row : rows) {
                if (row.modelId == tile->row().modelId) {
                    tile->setRow(row, true);
                    break;
                }
            }
        }
    } else if (shape != shape_ || tiles_.isEmpty()) {
        reshapePending_ = false;
        // An empty tile list comes here even when the shapes are equal. On the first draw without
        // rows both are empty, and this is what puts up the text for an empty list.
        rebuildList(sections);
        shape_ = shape;
    } else {
        reshapePending_ = false;
        int index = 0;
        for (const DownloadSection& section : sections) {
            // The index needs no check of its own: with equal shapes there is one tile for each
            // row of each section, in this same order.
            for (const ModelDownloadRow& row : section.rows) tiles_[index++]->setRow(row, pointerOver);
        }
    }
    // Quiet downloads count their seconds only while one is followed.
    bool followed = false;
    for (const ModelDownloadRow& row : rows)
        followed =
            followed || (row.job && row.job->status == DownloadStatus::downloading && row.job->attached);
    if (followed && !clockTick_->isActive())
        clockTick_->start();
    else if (!followed)
        clockTick_->stop();
    emit refreshed();
}

// The refresh is scheduled and not run at once, so it shares a redraw that a manager change may
// already have asked for.
void ModelDownloadsSheet::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // What waited for the pointer: the sections, and the notes of rows that kept their height.
    scheduleRefresh();
}

void ModelDownloadsSheet::rebuildList(const QList<DownloadSection>& sections) {
    // takeAt() hands over the layout item but not the widget, so the two are released separately.
    // The widget goes through deleteLater(), which lets it finish an event it may still be
    // handling; the closing stretch has no widget.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // The list holds plain pointers to tiles that are about to be deleted, so it is emptied before
    // the new ones go in.
    tiles_.clear();
    for (const DownloadSection& section : sections) {
        if (section.rows.isEmpty())
            continue;
        auto* heading = new QLabel(section.title, listContent_);
        heading->setObjectName(section.key);
        heading->setProperty("textStyle", QStringLiteral("label"));
        heading->setProperty("textColor", QStringLiteral("muted"));
        heading->setContentsMargins(0, 10, 0, 2);
        listLayout_->addWidget(heading);
        // Tiles are added in the order of the sections and rows, which the update in place in
        // refresh() relies on. A model in two sections gets two separate tiles.
        for (const ModelDownloadRow& row : section.rows) {
            auto* tile = new DownloadJobTile(row, providerId_, baseUrl_, manager_, listContent_);
            tiles_.append(tile);
            listLayout_->addWidget(tile);
        }
    }
    if (tiles_.isEmpty()) {
        QLabel* empty = smallMuted(QStringLiteral("downloads-empty"), listContent_);
        empty->setText(QStringLiteral("No models to show for ") + runtimeName_ + QLatin1Char('.'));
        listLayout_->addWidget(empty);
    }
    // The stretch takes the spare height and keeps the rows at the top. The loop above removed the
    // earlier one, so it is added at each rebuild.
    listLayout_->addStretch(1);
    // The number of rows shapes the size hint, and this tells the surrounding layout to ask for it
    // again.
    updateGeometry();
}

void ModelDownloadsSheet::closeSheet() {
    // Inside an overlay the overlay is closed, with 0 as the int result that showBottomSheet() is
    // asked for. Without one the widget closes itself.
    if (!platform::ModalOverlay::closeEnclosing(this, QVariant(0)))
        close();
}

QCoro::Task<void> showModelDownloadsSheet(platform::OverlayHost* host, QString baseUrl, QString providerId, QWidget* owner) {
    // The strings are taken by value and moved on, so they do not depend on the caller's copies
    // while the sheet is open.
    co_await showModelDownloadsSheet(host, std::move(baseUrl), std::move(providerId), platform::StateScope::global(), owner);
}

QCoro::Task<void> showModelDownloadsSheet(platform::OverlayHost* host, QString baseUrl, QString providerId,
                                          platform::StateScope& scope, QWidget* owner) {
    platform::SheetOptions options;
    options.owner = owner;
    options.objectName = QStringLiteral("downloads_bottom_sheet");
    // The sheet keeps a reference to the manager found in this scope, so that manager has to
    // outlive the sheet.
    auto* sheet = new ModelDownloadsSheet(std::move(providerId), std::move(baseUrl), downloadManagerProvider.in(scope));
    co_await platform::showBottomSheet<int>(host, sheet, std::move(options));
}

}  // namespace idealoom
