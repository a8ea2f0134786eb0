#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include "ai/downloads/model_download_provider.h"
#include "ai/models/model_registry.h"
#include "platform/async/guarded_task.h"
#include "platform/state/subscription.h"

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace idealoom {

namespace platform {
class ClockTimer;
class OverlayHost;
class StateScope;
}  // namespace platform

class RuntimeErrorCard;

// One row of the downloads sheet: a curated model, or a job of a model outside the table.
struct ModelDownloadRow {
    QString modelId;
    QString displayName;
    bool installed = false;  // from the last reconcile
    std::optional<DownloadJob> job;
    std::optional<std::int64_t> sizeBytes;  // the curated size; none for a row made from a job alone

    bool operator==(const ModelDownloadRow&) const = default;
};

// The provider's curated rows in table order, then its jobs of other models in the jobs' order.
QList<ModelDownloadRow> buildDownloadRows(const QList<CuratedModel>& curated, const std::map<QString, bool>& installed,
                                          const QList<DownloadJob>& jobs, const QString& providerId);

// A heading of the sheet and its rows; a row may stand in more than one section.
struct DownloadSection {
    QString title;
    QString key;
    QList<ModelDownloadRow> rows;
};

// Ongoing, Failed, Completed and Available, in that order, each possibly empty.
QList<DownloadSection> downloadSections(const QList<ModelDownloadRow>& rows);

// The job's status in the sheet's words ("Preparing… resolving", "Still downloading in LM Studio").
QString downloadStatusLabel(const DownloadJob& job, const QString& runtimeName);

// What the stats line of a job shows, in order; each part none when it does not apply.
struct DownloadStats {
    std::optional<QString> bytes;
    std::optional<QString> estimate;
    std::optional<QString> rate;
    std::optional<QString> eta;
};
// A followed download without news for this long shows how long instead of its rate and time left.
inline constexpr std::chrono::seconds kQuietAfter{10};
// `now` is the queue's time; without it a quiet download keeps its last rate.
DownloadStats downloadStats(const DownloadJob& job, const QDateTime& now = {});

// One model of the sheet: its name and id, its state (status, bar, stats, notes, failure card) and
// the actions that fit it. Updated in place as the job moves on.
class DownloadJobTile : public QWidget {
    Q_OBJECT
public:
    DownloadJobTile(ModelDownloadRow row, QString providerId, QString baseUrl, DownloadManager& manager,
                    QWidget* parent = nullptr);

    // Every state keeps the row's height for its status, progress and stats lines. With
    // `keepHeight` (the pointer is over the list) the notes and the failure card, which only some
    // states have, wait too, so that no row below moves; the next call without it shows them.
    void setRow(ModelDownloadRow row, bool keepHeight = false);
    const ModelDownloadRow& row() const { return row_; }
    // Redraws what depends on the time (how long a download has been quiet).
    void refreshTime();

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    void refresh();
    void refreshExplanations();
    void fitReservedLines();
    void paintGlyphs();

    ModelDownloadRow row_;
    QString providerId_;
    QString baseUrl_;
    QString runtimeName_;
    DownloadManager& manager_;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QToolButton* reattach_ = nullptr;
    QToolButton* retry_ = nullptr;
    QToolButton* cancel_ = nullptr;
    QToolButton* start_ = nullptr;
    QLabel* doneMark_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* size_ = nullptr;
    QWidget* statusLine_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QWidget* stats_ = nullptr;
    QList<QLabel*> statTexts_;       // bytes, estimate, rate, eta
    QList<QLabel*> statSeparators_;  // before estimate, rate, eta
    QLabel* stalledNote_ = nullptr;
    QLabel* detachedNote_ = nullptr;
    QLabel* canceledNote_ = nullptr;
    bool keepHeight_ = false;
    bool explanationsBehind_ = false;  // held back while the row kept its height
    RuntimeErrorCard* errorCard_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

// The downloads of one runtime at one base URL: every curated model and every job of that
// runtime, by section, following the download queue. Reconciles with the runtime once, after its
// first frame. Element key "downloads-sheet".
class ModelDownloadsSheet : public QWidget {
    Q_OBJECT
public:
    ModelDownloadsSheet(QString providerId, QString baseUrl, DownloadManager& manager, QWidget* parent = nullptr);

    const std::optional<ReconcileResult>& reconcileResult() const { return reconcile_; }
    QSize sizeHint() const override;

signals:
    // After each redraw from the queue's state (tests and measurements follow it).
    void refreshed();

protected:
    void leaveEvent(QEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void rebuildList(const QList<DownloadSection>& sections);
    platform::GuardedTask<void> reconcileOnce();
    void closeSheet();

    QString providerId_;
    QString baseUrl_;
    QString runtimeName_;
    DownloadManager& manager_;
    std::optional<ReconcileResult> reconcile_;
    platform::Subscription watch_;
    bool refreshPending_ = false;
    // Rows wait to change sections until the pointer has left the sheet, so that a second click
    // lands where the first did.
    bool reshapePending_ = false;
    platform::ClockTimer* clockTick_ = nullptr;

    QLabel* banner_ = nullptr;
    QWidget* listContent_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* list_ = nullptr;
    QList<QPair<QString, QStringList>> shape_;  // sections and their model ids as last drawn
    QList<DownloadJobTile*> tiles_;
};

// Opens the downloads sheet of a runtime over the window of `host` and completes when it closes;
// closing it changes nothing in the queue. The queue is the one of `scope`.
QCoro::Task<void> showModelDownloadsSheet(platform::OverlayHost* host, QString baseUrl, QString providerId,
                                          QWidget* owner = nullptr);
QCoro::Task<void> showModelDownloadsSheet(platform::OverlayHost* host, QString baseUrl, QString providerId,
                                          platform::StateScope& scope, QWidget* owner = nullptr);

}  // namespace idealoom
