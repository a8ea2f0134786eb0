/*
 * Shows the export formats as clickable rows and runs the chosen export from loading the map to
 * saving the file. A click goes through startExport, which locks the dialog with setBusy and
 * starts runExport as a detached coroutine. That coroutine may outlive the dialog, so it holds the
 * dialog by QPointer and checks isShown after its awaits before touching it again. Success and a
 * cancelled save dismiss the dialog, while a failure unlocks it for another try.
 */
#include "features/export/export_dialog.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include "core/logging/logger.h"
#include "core/util/exception_text.h"
#include "features/export/export_map_source.h"
#include "features/export/export_saver.h"
#include "features/export/exporter_registry.h"
#include "features/export/safe_file_stem.h"
#include "platform/async/detached.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/notice.h"

namespace idealoom {
namespace {

constexpr int bodyWidth = 380;
constexpr int progressGap = 12;
constexpr int glyphSize = 24;

// Material Icons ligatures: a globe for the web page, an outline for the Markdown list.
QString iconGlyphFor(const QString& exporterId) {
    if (exporterId == QLatin1String("html"))
        return QStringLiteral("public");
    if (exporterId == QLatin1String("markdown"))
        return QStringLiteral("toc");
    // An exporter with an id not listed above still gets a row with a general glyph.
    return QStringLiteral("description");
}

// One tappable format row: icon, title and description; the whole row is the button.
class FormatRow : public QAbstractButton {
public:
    FormatRow(const MindMapExporter& exporter, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("export_format_") + exporter.id());
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves, which the hover wash in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
        // paintEvent does not draw this text, the title label does; it gives the button its name
        // for assistive tools.
        setText(exporter.displayName());
        setAccessibleDescription(exporter.description());

        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(16);
        auto* icon = new QLabel(iconGlyphFor(exporter.id()), this);
        icon->setObjectName(QStringLiteral("export_format_icon"));
        QFont iconFont(QStringLiteral("Material Icons"));
        iconFont.setPixelSize(glyphSize);
        icon->setFont(iconFont);
        icon->setFixedSize(glyphSize, glyphSize);
        icon->setProperty("textColor", QStringLiteral("primary"));
        row->addWidget(icon, 0, Qt::AlignVCenter);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(exporter.displayName(), this);
        title->setObjectName(QStringLiteral("export_format_title"));
        title->setProperty("textStyle", QStringLiteral("titleSmall"));
        auto* description = new QLabel(exporter.description(), this);
        description->setObjectName(QStringLiteral("export_format_description"));
        description->setProperty("textStyle", QStringLiteral("caption"));
        description->setWordWrap(true);
        // Plain text keeps Qt from reading markup into the strings, and letting mouse events
        // through makes a click on a label reach the row behind it.
        for (QLabel* label : {icon, title, description}) {
            label->setTextFormat(Qt::PlainText);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        texts->addWidget(title);
        texts->addWidget(description);
        row->addLayout(texts, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Insetting by half a pixel centres the 1-pixel outline on whole pixels, which keeps its
        // straight edges sharp.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, 12, 12);
        if (isEnabled() && (underMouse() || isDown())) {
            QColor wash = palette().color(QPalette::Highlight);
            wash.setAlphaF(isDown() ? 0.12 : 0.08);
            painter.fillPath(shape, wash);
        }
        const bool focused = hasFocus() && isEnabled();
        painter.setPen(QPen(palette().color(focused ? QPalette::Highlight : QPalette::Mid), focused ? 2 : 1));
        painter.drawPath(shape);
    }
};

// A live pointer alone is not enough: the dialog must also sit in an overlay that has not
// finished. Callers may use the enclosing overlay without a null check right after this returns
// true, as long as they do not suspend in between.
bool isShown(const QPointer<ExportDialog>& dialog) {
    if (!dialog)
        return false;
    const auto* overlay = platform::ModalOverlay::enclosing(dialog);
    return overlay && !overlay->isFinished();
}

}  // namespace

ExportDialog::ExportDialog(QString mapId, QWidget* parent) : QWidget(parent), mapId_(std::move(mapId)) {
    setObjectName(QStringLiteral("export_dialog_body"));
    setFixedWidth(bodyWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* heading = new QLabel(QStringLiteral("Export map"), this);
    heading->setObjectName(QStringLiteral("dialog_title"));
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    heading->setFont(headingFont);
    column->addWidget(heading);
    column->addSpacing(8);

    for (const auto& exporter : exporterRegistryProvider().all()) {
        auto* row = new FormatRow(*exporter, this);
        // The lambda holds its own shared_ptr, so the exporter lives at least as long as this
        // connection.
        connect(row, &QAbstractButton::clicked, this, [this, exporter] { startExport(exporter); });
        column->addWidget(row);
        rows_.append(row);
    }

    // Hidden widgets take neither room nor spacing in a box layout, so the gap and the bar add no
    // height until setBusy shows them.
    gap_ = new QWidget(this);
    gap_->setFixedHeight(progressGap - column->spacing());
    gap_->hide();
    column->addWidget(gap_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("export_progress"));
    // An empty range puts the bar into Qt's busy animation; no step of the export reports a
    // percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->hide();
    column->addWidget(progress_);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 8, 0, 0);
    actions->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("export_cancel"));
    cancel_->setProperty("variant", QStringLiteral("text"));
    cancel_->setAutoDefault(true);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (auto* overlay = platform::ModalOverlay::enclosing(this))
            overlay->dismiss();
    });
    actions->addWidget(cancel_);
    column->addLayout(actions);
}

QCoro::Task<void> ExportDialog::show(QWidget* context, QString mapId) {
    auto* host = context ? platform::OverlayHost::of(context) : nullptr;
    platform::DialogOptions options;
    options.objectName = QStringLiteral("export_dialog");
    options.owner = context;
    // The dialog's result is not read: the coroutine only waits for the close, and runExport
    // reports the outcome through notices.
    auto shown = platform::showModalDialog<QVariant>(host, new ExportDialog(std::move(mapId)), std::move(options));
    co_await shown;
}

// Locks or unlocks everything the user could act on as one unit. Only the failure path calls it
// with false, since the other outcomes end the dialog.
void ExportDialog::setBusy(bool busy) {
    busy_ = busy;
    for (QWidget* row : rows_)
        row->setEnabled(!busy);
    cancel_->setEnabled(!busy);
    gap_->setVisible(busy);
    progress_->setVisible(busy);
    // While the file is being chosen and written the dialog stays, so its outcome is always told.
    if (auto* overlay = platform::ModalOverlay::enclosing(this))
        overlay->setDismissible(!busy);
}

void ExportDialog::startExport(std::shared_ptr<const MindMapExporter> exporter) {
    if (busy_)
        return;
    // Must come before the spawn: a QCoro task starts running at once, so an export that fails
    // without suspending would call setBusy(false) first, and locking afterwards would leave the
    // dialog stuck.
    setBusy(true);
    platform::spawnDetached(runExport(QPointer<ExportDialog>(this), std::move(exporter)));
}

// Static and with parameters by value, so the coroutine frame holds all it needs across
// suspensions: a weak pointer to the dialog and a share in the exporter. Nothing here may rely on
// the dialog after a co_await without a new isShown check.
QCoro::Task<void> ExportDialog::runExport(QPointer<ExportDialog> dialog, std::shared_ptr<const MindMapExporter> exporter) {
    // Fetched while the dialog still exists, because the notices are shown on the host after the
    // dialog was dismissed.
    QPointer<platform::OverlayHost> host = platform::OverlayHost::of(dialog);
    const QString mapId = dialog->mapId();
    std::exception_ptr failure;
    try {
        const MindMap map = co_await exportMapSourceProvider().load(mapId);
        const QByteArray bytes = co_await exporter->exportMap(map);
        const auto path = co_await exportSaverProvider().save(bytes, exporter->extension(), safeFileStem(map.title()));
        // The dialog may have gone during the awaits; the run then ends without a notice.
        if (!isShown(dialog))
            co_return;
        // Dismissed before the path is looked at, so a cancelled save closes the dialog as well.
        platform::ModalOverlay::enclosing(dialog)->dismiss();
        if (!path)
            co_return;
        platform::showNotice(host, QStringLiteral("Exported to ") + *path);
        logDebug(QStringLiteral("[export] wrote ") + *path);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Logged before the isShown check, so a failure is recorded even when no dialog is left to
    // report it.
    logError(QStringLiteral("[export] export failed"), failure);
    if (!isShown(dialog))
        co_return;
    // Enables the rows and Cancel again, so the user can retry or leave.
    dialog->setBusy(false);
    platform::showNotice(
        host, QStringLiteral("Export failed: ") + exceptionText(failure, QStringLiteral("unknown error")));
}

}  // namespace idealoom
