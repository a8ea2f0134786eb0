#pragma once

// The dialogs that the update prompt opens, and the command row they share with the About tab.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "features/update/install_source.h"
#include "features/update/update_service.h"

class QLabel;
class QPushButton;
class QTimer;

namespace idealoom {

// Opens an address in the system's browser (or mail program) as an outside application; false
// when nothing could open it.
bool openOutside(const QUrl& url);

// A command to run, monospaced and selectable on a shaded strip, with a copy button.
class CommandRow : public QWidget {
    Q_OBJECT
public:
    explicit CommandRow(QString command, QWidget* parent = nullptr);
    const QString& command() const { return command_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString command_;
};

// The small ring of the download dialog: the share done, or a turning arc while it is unknown.
class UpdateProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit UpdateProgressRing(QWidget* parent = nullptr);
    void setProgress(std::optional<double> fraction);
    std::optional<double> progress() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> fraction_;
    QTimer* spin_;
    int angle_ = 0;
};

// "Update available": the notes and Skip this version / Later / Install now. Closes with true
// for Install now, false for the other two.
class UpdateDialog : public QWidget {
    Q_OBJECT
public:
    UpdateDialog(UpdateCheckResult result, std::function<QCoro::Task<void>(QString)> skipVersion,
                 QWidget* parent = nullptr);
};

// Runs the download it is given and closes with its message (a QString); the program ends
// instead when the installer starts.
class DownloadDialog : public QWidget {
    Q_OBJECT
public:
    using Install = std::function<QCoro::Task<UpdateInstallResult>(platform::CancelToken, UpdateProgressFn)>;
    explicit DownloadDialog(Install install, QWidget* parent = nullptr);

    std::optional<double> progress() const { return progress_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> run(QPointer<DownloadDialog> self, Install install, platform::CancelToken cancel);
    void showProgress(qint64 received, qint64 expected);
    void refresh();

    Install install_;
    platform::CancelToken cancel_;
    std::optional<double> progress_;
    bool cancelling_ = false;
    bool started_ = false;
    UpdateProgressRing* ring_;
    QLabel* text_;
    QPushButton* cancelButton_;
};

// A newer version that the program does not install itself: who provides it, the channel's
// command, the notes. Closes with nothing.
class ManagedUpdateDialog : public QWidget {
    Q_OBJECT
public:
    ManagedUpdateDialog(UpdateCheckResult result, InstallSource source,
                        std::function<QCoro::Task<void>(QString)> skipVersion, QWidget* parent = nullptr);
};

// The title of both update dialogs.
QString updateDialogTitle(const UpdateCheckResult& result);

}  // namespace idealoom
