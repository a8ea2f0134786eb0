/*
 * Builds the contents of the update dialogs: the offer of a new version, the running download, and
 * the explanation for copies that cannot install the update themselves. They are plain widgets
 * meant to sit inside a modal overlay, and each reports its outcome by closing that overlay with
 * an answer value. Work that outlives a click runs in detached coroutines holding a guarded
 * pointer, so the dialog may vanish at any await. Text from outside is shown as plain text, apart
 * from the release notes, which are rendered as Markdown.
 */
#include "features/update/update_dialogs.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "widgets/math_markdown_view.h"
#include "platform/async/detached.h"
#include "platform/plugins/plugin_registry.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/modal_overlay.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {
namespace {

constexpr char16_t copyGlyph = 0xe14d;  // Material "content_copy"

QLabel* smallText(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    // Relative to the inherited font, so a base size of 10 points gives 9.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

QLabel* titleLabel(const QString& text, QWidget* parent) {
    auto* heading = new QLabel(text, parent);
    heading->setObjectName(QStringLiteral("dialog_title"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    heading->setFont(font);
    return heading;
}

QPushButton* button(const QString& text, const QString& objectName, const char* variant, QWidget* parent) {
    auto* made = new QPushButton(text, parent);
    made->setObjectName(objectName);
    made->setProperty("variant", QString::fromLatin1(variant));
    // Qt turns this on by itself only for buttons inside a QDialog. These dialogs are plain
    // widgets, so without it Enter would not press the focused button.
    made->setAutoDefault(true);
    return made;
}

// A scrolling area as tall as its content up to a limit, so that only long notes scroll.
class NotesScrollArea : public QScrollArea {
public:
    NotesScrollArea(int maxHeight, QWidget* parent) : QScrollArea(parent), maxHeight_(maxHeight) {}

    // With a limit of 320 and no frame, content 100 high gives a hint of 100 and content 500 high
    // gives 320, the rest being scrolled.
    QSize sizeHint() const override {
        QWidget* content = widget();
        if (!content)
            return QScrollArea::sizeHint();
        // Before the first layout the viewport may have no width; at least 1 keeps the height
        // query meaningful.
        const int width = std::max(1, viewport()->width());
        // Wrapped text grows taller as it gets narrower, so its height is asked for at the present
        // width where the content supports that.
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        return {QScrollArea::sizeHint().width(), std::min(maxHeight_, height + 2 * frameWidth())};
    }
    // The same height as the hint, so a layout short of space does not squeeze the notes below it;
    // the width may shrink freely.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    // A layout request on the content means its height may have changed. Updating the geometry
    // makes the surrounding layout ask for the size hint again.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // A new width changes how the text wraps, and with it the height to ask for.
        updateGeometry();
    }

private:
    // Upper limit for the whole area in pixels, frame included.
    int maxHeight_;
};

// Release notes as plain Markdown: no math, not selectable, links do nothing; in a scrolling
// area of at most `maxHeight`.
QWidget* notesArea(const QString& markdown, const QString& objectName, int maxHeight, QWidget* parent) {
    auto* area = new NotesScrollArea(maxHeight, parent);
    area->setObjectName(objectName);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* view = new MathMarkdownView(markdown, std::nullopt, std::nullopt, false, [](auto&&...) {},
                                      ContentRendererChain());
    view->setObjectName(objectName + QStringLiteral("_text"));
    area->setWidget(view);
    view->installEventFilter(area);
    area->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which switches background filling on for the widget it is given.
    // With both fills off, the dialog's own background shows through.
    view->setAutoFillBackground(false);
    return area;
}

QString currentVersionLine(const UpdateCheckResult& result) {
    return QStringLiteral("Current version: ") + result.currentVersion.value_or(QStringLiteral("-"));
}

// Stores the skip, then closes the dialog if it is still shown.
QCoro::Task<void> skipAndClose(QPointer<QWidget> dialog, std::function<QCoro::Task<void>(QString)> skipVersion,
                               std::optional<QString> version, QVariant answer) {
    // The skip is awaited before closing, so whoever waits for the dialog's answer finds it
    // already stored. Without a version or a function to store it, the dialog just closes.
    if (version && skipVersion)
        co_await skipVersion(*version);
    // The dialog may have been destroyed during the await.
    if (dialog)
        platform::ModalOverlay::closeEnclosing(dialog, answer);
}

}  // namespace

// False when there is no registry, when no opener is registered, or when the opener itself
// declines. FeedbackSection relies on this to show the address instead.
bool openOutside(const QUrl& url) {
    auto* registry = platform::PluginRegistry::current();
    platform::UrlOpener* opener = registry ? registry->urlOpener() : nullptr;
    return opener && opener->openUrl(url);
}

QString updateDialogTitle(const UpdateCheckResult& result) {
    if (result.latestVersion)
        return QStringLiteral("Update available: ") + *result.latestVersion;
    return QStringLiteral("Update available");
}

CommandRow::CommandRow(QString command, QWidget* parent) : QWidget(parent), command_(std::move(command)) {
    setObjectName(QStringLiteral("command_row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 4, 6);
    row->setSpacing(4);
    auto* text = new QLabel(command_, this);
    text->setObjectName(QStringLiteral("command_row_text"));
    text->setTextFormat(Qt::PlainText);
    // Selectable as well, so the command can be copied by hand or in part.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setWordWrap(true);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    // If the named family is not installed, the hint lets Qt choose another fixed-width font.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(font().pointSizeF());
    text->setFont(mono);
    row->addWidget(text, 1);
    auto* copy = new QToolButton(this);
    copy->setObjectName(QStringLiteral("command_row_copy"));
    copy->setToolTip(QStringLiteral("Copy command"));
    copy->setAccessibleName(QStringLiteral("Copy command"));
    copy->setFont(platform::iconFont(18));
    copy->setText(QString(QChar(copyGlyph)));
    copy->setAutoRaise(true);
    copy->setCursor(Qt::PointingHandCursor);
    row->addWidget(copy, 0, Qt::AlignVCenter);
    // The command is copied in any case; just the confirmation depends on the row still being
    // visible.
    connect(copy, &QToolButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(command_);
        if (isVisible())
            platform::showNotice(platform::OverlayHost::of(this), QStringLiteral("Command copied."));
    });
}

void CommandRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A faint tint of the text colour gives a dark shade on light themes and a light one on dark
    // themes, so no separate colours are needed.
    QColor shade = palette().color(QPalette::WindowText);
    shade.setAlphaF(0.07);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

UpdateProgressRing::UpdateProgressRing(QWidget* parent) : QWidget(parent), spin_(new QTimer(this)) {
    setObjectName(QStringLiteral("download_dialog_progress"));
    setFixedSize(24, 24);
    spin_->setInterval(40);
    // Each tick adds 12 degrees, so a full turn takes 30 ticks of 40 ms, or 1.2 seconds. The
    // modulo keeps the angle within 0 to 359.
    connect(spin_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 12) % 360;
        update();
    });
    // No fraction is known at first, so the ring starts out spinning.
    spin_->start();
}

// A known fraction stops the animation and none resumes it. The activity check matters because
// starting a running timer again resets its interval, so frequent calls could hold the ring still.
void UpdateProgressRing::setProgress(std::optional<double> fraction) {
    fraction_ = fraction;
    if (fraction_)
        spin_->stop();
    else if (!spin_->isActive())
        spin_->start();
    update();
}

void UpdateProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 3 pixel pen reaches 1.5 pixels to either side of the line. Moving the edge in by 2.5
    // keeps the stroke inside the widget with 1 pixel to spare.
    const QRectF ring = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
    QColor track = palette().color(QPalette::Highlight);
    track.setAlphaF(0.2);
    painter.setPen(QPen(track, 3));
    painter.drawEllipse(ring);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 3, Qt::SolidLine, Qt::RoundCap));
    if (fraction_) {
        // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. The
        // start of 90 * 16 is the top and a negative span runs clockwise: 0.25 gives -1440, a
        // quarter turn. Clamping covers a download larger than announced.
        const int span = int(std::lround(-std::clamp(*fraction_, 0.0, 1.0) * 360 * 16));
        painter.drawArc(ring, 90 * 16, span);
        return;
    }
    // An arc of fixed length, 100 degrees; negating the growing angle makes it turn clockwise.
    painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

// The answer is true for installing and false otherwise. Nothing is downloaded here; acting on a
// true answer is left to the code that opened the dialog.
UpdateDialog::UpdateDialog(UpdateCheckResult result, std::function<QCoro::Task<void>(QString)> skipVersion,
                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("update_dialog"));
    setMaximumWidth(560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(titleLabel(updateDialogTitle(result), this));
    column->addWidget(smallText(currentVersionLine(result), QStringLiteral("update_dialog_current_version"), this));
    const QString notes = result.releaseNotes.value_or(QString());
    // Notes made of blanks alone count as missing and get the standard sentence.
    if (!notes.trimmed().isEmpty())
        column->addWidget(notesArea(notes, QStringLiteral("update_dialog_notes"), 320, this));
    else
        column->addWidget(smallText(QStringLiteral("A newer version is available."),
                                    QStringLiteral("update_dialog_no_notes"), this));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* skip = button(QStringLiteral("Skip this version"), QStringLiteral("update_skip"), "text", this);
    auto* later = button(QStringLiteral("Later"), QStringLiteral("update_later"), "text", this);
    auto* install = button(QStringLiteral("Install now"), QStringLiteral("update_install"), "filled", this);
    buttons->addWidget(skip);
    buttons->addWidget(later);
    buttons->addWidget(install);
    column->addLayout(buttons);
    // Copied for the click handler, which runs long after the constructor's parameters are gone.
    const std::optional<QString> version = result.latestVersion;
    // Gives the same false answer as "Later"; the difference is that the version is stored as
    // skipped first.
    connect(skip, &QPushButton::clicked, this, [this, skipVersion, version] {
        platform::spawnDetached(skipAndClose(QPointer<QWidget>(this), skipVersion, version, false));
    });
    connect(later, &QPushButton::clicked, this, [this] { platform::ModalOverlay::closeEnclosing(this, false); });
    connect(install, &QPushButton::clicked, this, [this] { platform::ModalOverlay::closeEnclosing(this, true); });
}

// The ring, label and button are made in the initialiser list because refresh(), called at the
// end, uses all three.
DownloadDialog::DownloadDialog(Install install, QWidget* parent)
    : QWidget(parent), install_(std::move(install)), ring_(new UpdateProgressRing(this)), text_(new QLabel(this)),
      cancelButton_(button(QStringLiteral("Cancel"), QStringLiteral("download_cancel"), "text", this)) {
    setObjectName(QStringLiteral("download_dialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(ring_, 0, Qt::AlignVCenter);
    text_->setObjectName(QStringLiteral("download_dialog_text"));
    text_->setTextFormat(Qt::PlainText);
    row->addWidget(text_, 1);
    column->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    column->addLayout(buttons);
    // The state is set and shown before the token is cancelled, so whatever cancelling sets off
    // finds the button already disabled. The click does not close the dialog; that happens when
    // run() sees the installation end.
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        cancelling_ = true;
        refresh();
        cancel_.cancel(QStringLiteral("user_cancelled"));
    });
    refresh();
}

void DownloadDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown more than once, for instance after being hidden, and a second event
    // must not start a second download.
    if (started_)
        return;
    started_ = true;
    // Starting at the first show rather than on construction gives the dialog time to be placed in
    // the overlay that run() closes. The function and token are passed as copies, so run() does
    // not depend on the dialog's members.
    platform::spawnDetached(run(QPointer<DownloadDialog>(this), install_, cancel_));
}

QCoro::Task<void> DownloadDialog::run(QPointer<DownloadDialog> self, Install install, platform::CancelToken cancel) {
    // Progress may still arrive after the dialog is gone, hence the check before each report.
    const UpdateProgressFn progress = [self](qint64 received, qint64 expected) {
        if (self)
            self->showProgress(received, expected);
    };
    QString message;
    try {
        const UpdateInstallResult result = co_await install(cancel, progress);
        message = result.message;
    } catch (const std::exception& error) {
        // A thrown error becomes the closing message too, so the opener gets a text on success and
        // failure alike.
        message = QStringLiteral("The update could not be installed: ") + QString::fromUtf8(error.what());
    }
    // If the dialog has gone in the meantime, the message is dropped.
    if (self)
        platform::ModalOverlay::closeEnclosing(self, message);
}

void DownloadDialog::showProgress(qint64 received, qint64 expected) {
    // The total size is unknown, so no fraction can be formed; the display stays as it was,
    // spinning if no earlier report gave a size.
    if (expected <= 0)
        return;
    // Converted before dividing: 512 of 2048 bytes gives 0.25, where whole-number division would
    // give 0.
    progress_ = double(received) / double(expected);
    refresh();
}

// Brings ring, button and text in line with the current state, so every change of state ends here.
// Cancelling takes precedence over progress in the text, though the ring still follows late
// reports. A fraction of 0.256 reads "26%".
void DownloadDialog::refresh() {
    ring_->setProgress(progress_);
    cancelButton_->setEnabled(!cancelling_);
    if (cancelling_)
        text_->setText(QStringLiteral("Cancelling..."));
    else if (!progress_)
        text_->setText(QStringLiteral("Downloading update..."));
    else
        text_->setText(QStringLiteral("Downloading update... %1%").arg(std::lround(*progress_ * 100)));
}

// Every button here closes with an empty QVariant, so the answer does not tell the opener which
// one was pressed.
ManagedUpdateDialog::ManagedUpdateDialog(UpdateCheckResult result, InstallSource source,
                                         std::function<QCoro::Task<void>(QString)> skipVersion, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("managed_update_dialog"));
    setMaximumWidth(560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(titleLabel(updateDialogTitle(result), this));
    column->addWidget(smallText(currentVersionLine(result), QStringLiteral("managed_update_current_version"), this));
    // A directly downloaded copy normally installs updates itself, so here the reason given is a
    // missing installer, not another channel's control.
    const bool ownDownload = source.id == QLatin1String("cdn");
    const QString explanation =
        ownDownload ? QStringLiteral("No installer for this platform is available in this release yet.")
                    : QStringLiteral("This copy was installed from ") + source.label() +
                          QStringLiteral(", which manages its updates.");
    auto* explained = new QLabel(explanation, this);
    explained->setObjectName(QStringLiteral("managed_update_explanation"));
    explained->setTextFormat(Qt::PlainText);
    explained->setWordWrap(true);
    column->addWidget(explained);
    // Shown just for channels with a command, either from the table or from the install stamp.
    if (source.updateCommand)
        column->addWidget(new CommandRow(*source.updateCommand, this));
    const QString notes = result.releaseNotes.value_or(QString());
    // Blank notes are left out without a substitute, since the explanation above already fills the
    // dialog.
    if (!notes.trimmed().isEmpty())
        column->addWidget(notesArea(notes, QStringLiteral("managed_update_notes"), 280, this));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* skip = button(QStringLiteral("Skip this version"), QStringLiteral("update_skip"), "text", this);
    buttons->addWidget(skip);
    const std::optional<QString> feedBase = result.feedBaseUrl;
    QPushButton* finish = nullptr;
    // The downloads page needs both a directly downloaded copy and a known feed address. In all
    // other cases a plain OK button takes its place.
    if (ownDownload && feedBase) {
        finish = button(QStringLiteral("Open downloads page"), QStringLiteral("managed_update_open_downloads"),
                        "filled", this);
        connect(finish, &QPushButton::clicked, this, [this, feedBase] {
            const QUrl page(*feedBase, QUrl::StrictMode);
            // Only a web page: the address comes from the feed setting.
            if (page.isValid() && (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http")))
                openOutside(page);
            // Closes whether or not the page was opened, so a refused address does not leave the
            // dialog standing.
            platform::ModalOverlay::closeEnclosing(this, QVariant());
        });
    } else {
        finish = button(QStringLiteral("OK"), QStringLiteral("managed_update_ok"), "filled", this);
        connect(finish, &QPushButton::clicked, this,
                [this] { platform::ModalOverlay::closeEnclosing(this, QVariant()); });
    }
    buttons->addWidget(finish);
    column->addLayout(buttons);
    const std::optional<QString> version = result.latestVersion;
    connect(skip, &QPushButton::clicked, this, [this, skipVersion, version] {
        platform::spawnDetached(skipAndClose(QPointer<QWidget>(this), skipVersion, version, QVariant()));
    });
}

}  // namespace idealoom
