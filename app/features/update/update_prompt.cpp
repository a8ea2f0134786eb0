#include "features/update/update_prompt.h"

#include <QPointer>

#include "features/update/update_dialogs.h"
#include "features/update/update_service.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/notice.h"
#include "platform/ui/overlay_host.h"

namespace idealoom {
namespace {

bool stillShown(const QPointer<QWidget>& view) { return view && platform::OverlayHost::of(view); }

void notify(const QPointer<QWidget>& view, const QString& text) {
    if (stillShown(view))
        platform::showNotice(platform::OverlayHost::of(view), text);
}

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
QPointer<platform::ModalOverlay>& openPromptDialog() {
    static QPointer<platform::ModalOverlay> open;
    return open;
}

bool aPromptDialogIsOpen() { return openPromptDialog() && !openPromptDialog()->isFinished(); }

}  // namespace

QCoro::Task<void> maybePromptForUpdate(QWidget* context, bool force, platform::StateScope* scope) {
    const QPointer<QWidget> view(context);
    UpdateService& service = updateServiceProvider.in(scope ? *scope : platform::StateScope::global());
    std::optional<UpdateCheckResult> result;
    QString failure = QString::fromLatin1(updateCheckFailedNotice);
    try {
        result = co_await service.checkForUpdate(force);
    } catch (const InsecureUpdateAddressError& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
    }
    if (!result) {
        if (force)
            notify(view, failure);
        co_return;
    }
    if (!result->hasUpdate) {
        if (force)
            notify(view, QString::fromLatin1(upToDateNotice));
        co_return;
    }
    auto detecting = service.options().installSource();
    const InstallSource source = co_await detecting;
    if (!stillShown(view) || aPromptDialogIsOpen())
        co_return;
    const std::function<QCoro::Task<void>(QString)> skip = [&service](QString version) {
        return service.skipVersion(std::move(version));
    };

    if (source.id == QLatin1String("cdn") && !result->hasUpdateWithoutAsset()) {
        platform::ModalDialog* dialog =
            platform::ModalDialog::open(platform::OverlayHost::of(view), new UpdateDialog(*result, skip),
                                        dialogOptions(QStringLiteral("update_dialog_panel"), view));
        openPromptDialog() = dialog;
        auto offered = dialog->result();
        const std::optional<bool> install = platform::overlayResultAs<bool>(co_await offered);
        if (!install.value_or(false) || !stillShown(view))
            co_return;
        const UpdateCheckResult chosen = *result;
        const DownloadDialog::Install run = [&service, chosen](platform::CancelToken cancel, UpdateProgressFn progress) {
            return service.downloadAndInstall(chosen, std::move(cancel), std::move(progress));
        };
        platform::ModalDialog* downloadDialog =
            platform::ModalDialog::open(platform::OverlayHost::of(view), new DownloadDialog(run),
                                        dialogOptions(QStringLiteral("download_dialog_panel"), view, false));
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
    co_await managed;
}

}  // namespace idealoom
