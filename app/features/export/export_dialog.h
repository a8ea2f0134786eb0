#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <qcoro/qcorotask.h>

class QProgressBar;
class QPushButton;

namespace idealoom {

class MindMapExporter;

// The "Export map" dialog: one row per export format (`export_format_<id>`), a progress bar
// (`export_progress`) while an export runs, and "Cancel" (`export_cancel`). Tapping a row loads
// the map, exports it and hands the bytes to the ExportSaver; success closes the dialog with the
// notice "Exported to <path>", a cancelled save dialog closes it silently, and a failure keeps it
// open with the notice "Export failed: <reason>".
class ExportDialog : public QWidget {
    Q_OBJECT
public:
    // Opens the dialog for the map on the overlay host of `context`'s window; completes when the
    // dialog closes.
    static QCoro::Task<void> show(QWidget* context, QString mapId);
    using QWidget::show;

    explicit ExportDialog(QString mapId, QWidget* parent = nullptr);

    const QString& mapId() const { return mapId_; }
    bool isBusy() const { return busy_; }

private:
    void setBusy(bool busy);
    void startExport(std::shared_ptr<const MindMapExporter> exporter);
    static QCoro::Task<void> runExport(QPointer<ExportDialog> dialog, std::shared_ptr<const MindMapExporter> exporter);

    QString mapId_;
    bool busy_ = false;
    QList<QWidget*> rows_;
    QWidget* gap_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace idealoom
