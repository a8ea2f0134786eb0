/*
 * Runs one update check from start to finish: it asks the service, shows a notice or a dialog, and
 * for an accepted update runs the download in a second dialog. The widget that asked may disappear
 * during each wait, so it is held by a QPointer and tested again before anything is shown on it.
 * The dialog last opened is kept in one shared slot, which stops a second prompt from opening over
 * the first.
 */
#include "features/update/update_prompt.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "features/update/update_dialogs.h"
#include "features/update/update_service.h"
#include "platform/state/provider.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {
namespace {

// Needs both a living widget and an overlay host for it, because the notices and dialogs are
// placed on that host.
bool stillShown(const QPointer<QWidget>& view) { return view && platform::OverlayHost::of(view); }

void notify(const QPointer<QWidget>& view, const QString& text) {
    if (stillShown(view))
        platform::showNotice(platform::OverlayHost::of(view), text);
}

// Minimum and maximum width are the same, which fixes the panel's width while its height stays
// free. With a padding of 24 on both sides, for example, it would be 560 + 24 + 24 = 608.
platform::DialogOptions dialogOptions(const QString& objectName, QWidget* owner, bool dismissible = true) {
    platform::DialogOptions options;
    options.objectName = objectName;
    options.owner = owner;
    options.dismissible = dismissible;
    // The dialogs' bodies are 560 wide, and narrower only where the window is: the panel adds its
    // padding around them, and the window wins over the minimum.
    const int width = 560 + options.padding.left() + options.padding.right();
    options.minimumSize = QSize(width, 0);
    options.maximumSize = QSize(width, QWIDGETSIZE_MAX);
    return options;
}

// The start-up prompt and "Check for updates" may share one check: one dialog for it is enough.
const platform::Provider<QPointer<platform::ModalOverlay>> openPromptDialogProvider;

QPointer<platform::ModalOverlay>& openPromptDialog() {
    return openPromptDialogProvider();
}

// A dialog that has finished but is not yet deleted does not count as open; a deleted one leaves
// the pointer null.
bool aPromptDialogIsOpen() { return openPromptDialog() && !openPromptDialog()->isFinished(); }

// Why a check failed, for the details of its notice: the feed's address and what went wrong
// there (a refused certificate, an HTTP status, no connection).
QString checkFailureDetails(std::exception_ptr failure) {
    // Rethrowing is the way to get the type back out of an exception_ptr; the last handler takes
    // whatever does not derive from std::exception.
    try {
        std::rethrow_exception(failure);
    } catch (const platform::HttpFailure& http) {
        const QString feed = http.url().isEmpty()
                                 ? QStringLiteral("The update feed")
                                 : QStringLiteral("The update feed at ") + http.url().toString();
        return feed + QStringLiteral(" could not be read: ") + http.message() + QLatin1Char('.');
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("The check failed for an unknown reason.");
    }
}

// The details of a failed check, selectable, with OK.
QWidget* checkFailureDialog(const QString& details) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("update_check_failed_dialog"));
    content->setMinimumWidth(480);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Unable to check updates"), content);
    title->setObjectName(QStringLiteral("dialog_title"));
    title->setProperty("textStyle", QStringLiteral("title"));
    column->addWidget(title);
    auto* text = new QLabel(details, content);
    text->setObjectName(QStringLiteral("update_check_failed_details"));
    // Error texts and addresses come from outside the program, so they must not be read as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text);
    auto* ok = new QPushButton(QStringLiteral("OK"), content);
    ok->setObjectName(QStringLiteral("update_check_failed_ok"));
    ok->setProperty("variant", QStringLiteral("filled"));
    QObject::connect(ok, &QPushButton::clicked, content,
                     [content] { platform::ModalOverlay::closeEnclosing(content, QVariant()); });
    column->addWidget(ok, 0, Qt::AlignRight);
    return content;
}

// The forced check's failure notice; its Details name the cause.
void notifyCheckFailed(const QPointer<QWidget>& view, const QString& text, std::exception_ptr failure) {
    if (!stillShown(view))
        return;
    // The text is built now and copied into the action, since Details may be clicked long after
    // the check ended. The view is tested again at that moment for the same reason.
    const QString details = checkFailureDetails(failure);
    platform::showNotice(platform::OverlayHost::of(view), text,
                         platform::NoticeOptions().withAction(QStringLiteral("Details"), [view, details] {
                             if (stillShown(view))
                                 platform::ModalDialog::open(
                                     platform::OverlayHost::of(view), checkFailureDialog(details),
                                     dialogOptions(QStringLiteral("update_check_failed_panel"), view));
                         }));
}

}  // namespace

QCoro::Task<void> maybePromptForUpdate(QWidget* context, bool force, platform::StateScope* scope) {
    // Taken before the first wait; after it, only this pointer may be used and not the raw
    // context.
    const QPointer<QWidget> view(context);
    UpdateService& service = updateServiceProvider.in(scope ? *scope : platform::StateScope::global());
    std::optional<UpdateCheckResult> result;
    QString failure = QString::fromLatin1(updateCheckFailedNotice);
    std::exception_ptr cause;
    try {
        result = co_await service.checkForUpdate(force);
    } catch (const InsecureUpdateAddressError& error) {
        // The error's own text already tells the user what is wrong, so cause stays empty and the
        // notice gets no Details.
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        // Kept for the Details of the notice, which is shown after the handlers.
        cause = std::current_exception();
    }
    if (!result) {
        if (force && cause)
            notifyCheckFailed(view, failure, cause);
        else if (force)
            notify(view, failure);
        co_return;
    }
    if (!result->hasUpdate) {
        if (force)
            notify(view, QString::fromLatin1(upToDateNotice));
        co_return;
    }
    // The task is held in a named variable so that it lives until the wait is over.
    auto detecting = service.options().installSource();
    const InstallSource source = co_await detecting;
    // Two runs can reach this point after waiting on the same check. No co_await lies between this
    // test and the storing of the new dialog, so the second run finds the first one's dialog and
    // ends.
    if (!stillShown(view) || aPromptDialogIsOpen())
        co_return;
    // Holds the service by reference, so the service has to outlive the dialogs that receive this
    // function.
    const std::function<QCoro::Task<void>(QString)> skip = [&service](QString version) {
        return service.skipVersion(std::move(version));
    };

    // The program installs an update itself only for a "cdn" copy whose result has an installer;
    // other cases go to the managed dialog below.
    if (source.id == QLatin1String("cdn") && !result->hasUpdateWithoutAsset()) {
        platform::ModalDialog* dialog =
            platform::ModalDialog::open(platform::OverlayHost::of(view), new UpdateDialog(*result, skip),
                                        dialogOptions(QStringLiteral("update_dialog_panel"), view));
        openPromptDialog() = dialog;
        auto offered = dialog->result();
        const std::optional<bool> install = platform::overlayResultAs<bool>(co_await offered);
        // Closing the dialog without an answer counts as Later. The view is tested again because
        // the dialog may have been open for a long time.
        if (!install.value_or(false) || !stillShown(view))
            co_return;
        const UpdateCheckResult chosen = *result;
        const DownloadDialog::Install run = [&service, chosen](platform::CancelToken cancel, UpdateProgressFn progress) {
            return service.downloadAndInstall(chosen, std::move(cancel), std::move(progress));
        };
        // Not dismissible, so a running download is not dropped by a stray click; the dialog
        // closes with its own message.
        platform::ModalDialog* downloadDialog =
            platform::ModalDialog::open(platform::OverlayHost::of(view), new DownloadDialog(run),
                                        dialogOptions(QStringLiteral("download_dialog_panel"), view, false));
        // Replaces the finished update dialog in the slot, so that another check during the
        // download opens nothing.
        openPromptDialog() = downloadDialog;
        auto downloading = downloadDialog->result();
        const std::optional<QString> message = platform::overlayResultAs<QString>(co_await downloading);
        if (message)
            notify(view, *message);
        co_return;
    }

    platform::ModalDialog* managedDialog =
        platform::ModalDialog::open(platform::OverlayHost::of(view), new ManagedUpdateDialog(*result, source, skip),
                                    dialogOptions(QStringLiteral("managed_update_dialog_panel"), view));
    openPromptDialog() = managedDialog;
    auto managed = managedDialog->result();
    // The answer is not used; the wait makes this task last as long as the dialog.
    co_await managed;
}

}  // namespace idealoom
