#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "ai/provisioning/local_runtime_provisioner.h"
#include "ai/ui/runtime_error_card.h"
#include "platform/state/subscription.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace idealoom {

class RuntimeErrorCard;

// Whether Save must first make the local runtime and its model ready: a local runtime that can
// download at the URL being saved, a curated model of it that the screen does not know to be
// installed, and no active download of that model.
bool shouldProvisionLocalRuntime(bool canDownload, bool hasActiveJob, bool isInstalled, bool isCurated,
                                 const QString& providerId);

// One step of the provision sheet: a ring while active, a check when done (outline colour when it
// was not needed), an empty circle otherwise; the detail and a bar while active.
class ProvisionStepRow : public QWidget {
    Q_OBJECT
public:
    ProvisionStepRow(const QString& key, QWidget* parent = nullptr);

    void setInputs(const QString& label, bool active, bool done, bool skipped, const std::optional<QString>& detail);
    bool isActive() const { return active_; }
    bool isDone() const { return done_; }
    bool isSkipped() const { return skipped_; }
    QString label() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintIcon();

    bool active_ = false;
    bool done_ = false;
    bool skipped_ = false;
    QStackedWidget* icon_;
    QLabel* glyph_;
    QLabel* label_;
    QLabel* skippedNote_;
    QLabel* detail_;
    QProgressBar* bar_;
};

// The sheet that shows a provisioning run: the runtime installed, its service reachable, the
// model downloaded, ready. While the run waits for consent it names what would be installed and
// asks; a failed run shows its error with Cancel and Retry. It closes itself once the run is ready
// or canceled. Element key "provision-sheet".
class LocalRuntimeProvisionSheet : public QWidget {
    Q_OBJECT
public:
    LocalRuntimeProvisionSheet(QString model, QString baseUrl, QString providerId, LocalRuntimeProvisioner& provisioner,
                               QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void close();

    QString model_;
    QString baseUrl_;
    QString providerId_;
    QString runtimeName_;
    LocalRuntimeProvisioner& provisioner_;
    platform::Subscription watch_;
    std::optional<ProvisionPhase> closingFor_;
    // What this run did itself, so a step it has just done is not called already present.
    bool sawInstalling_ = false;
    bool sawStarting_ = false;

    QLabel* headerIcon_;
    QList<ProvisionStepRow*> rows_;
    QWidget* consent_;
    QLabel* consentText_;
    RuntimeErrorCard* errorCard_;
    QWidget* failedActions_;
    QPushButton* retry_;
    QWidget* runningActions_;
};

}  // namespace idealoom
