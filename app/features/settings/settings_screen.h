#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <optional>

#include "ai/diagnostics/llm_diagnostics.h"
#include "ai/models/ai_settings.h"
#include "ai/requests/ai_service.h"
#include "features/settings/ai_settings_tab.h"
#include "features/settings/settings_environment.h"
#include "platform/async/guarded_task.h"
#include "platform/state/subscription.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace idealoom {

namespace platform {
class BusyIndicator;
class Navigator;
class OverlayHost;
class StateScope;
}  // namespace platform

class AiService;
class DataSettingsTab;
class DisplaySettingsTab;
class LlmDiagnosticsNotifier;

// The settings page: the tabs "AI", "Data", "Security", "Display" and "About" under a title bar
// with Save. Each tab is a class of its own, built on its first show; the page holds the tab bar,
// Save and what ties them together. The AI and Data tabs edit a form that only Save stores (Save
// first makes a local runtime and a curated model ready, then moves or switches the data folder,
// then stores the AI settings in the folder in use, or checks the connection); the Display tab
// applies at once. With
// runDiagnosticsOnOpen the connection test starts once the page has drawn its first frame.
// Element key "settings-screen".
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    enum Tab { aiTab, dataTab, securityTab, displayTab, aboutTab };
    // The model drop-down's item data beyond the label.
    using ModelRole = AiSettingsTab::ModelRole;
    static constexpr ModelRole modelIdRole = AiSettingsTab::modelIdRole;
    static constexpr ModelRole sizeLabelRole = AiSettingsTab::sizeLabelRole;
    static constexpr ModelRole installedRole = AiSettingsTab::installedRole;

    explicit SettingsScreen(bool runDiagnosticsOnOpen = false, QWidget* parent = nullptr);
    SettingsScreen(bool runDiagnosticsOnOpen, platform::StateScope& scope, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    bool runDiagnosticsOnOpen() const { return runDiagnosticsOnOpen_; }
    bool isSaving() const { return saving_; }
    const std::map<QString, bool>& installedFlags() const { return aiTab_->installedFlags(); }
    const QString& model() const { return aiTab_->model(); }
    const QString& providerId() const { return aiTab_->providerId(); }

    void showTab(Tab tab);
    // The page of a tab, built on first show (none before).
    QWidget* tabPage(Tab tab) const;

signals:
    // A Save ended, whichever way (also when it stopped because the page closed).
    void saveFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildFrame();
    QWidget* scrolling(QWidget* content, const QString& key);
    void ensureTab(int index);

    bool aiFormShown() const;

    platform::GuardedTask<void> save();
    platform::GuardedTask<void> saveSteps();
    // The relocation, and what must follow it even when the session's new start has taken the
    // page away meanwhile: the folder choice and the AI settings of the Save (none: keep them).
    static QCoro::Task<std::optional<RelocationOutcome>> storeAfterRelocation(
        platform::StateScope& scope, QCoro::Task<std::optional<RelocationOutcome>> relocating, bool toDefault,
        std::optional<AiSettings> stored);
    // Makes a local runtime and a curated model ready before the AI settings are stored: the
    // reason they stay as they were when it did not.
    platform::GuardedTask<std::optional<QString>> provisionBeforeSave(QString baseUrl);
    platform::GuardedTask<bool> showProvisionSheet(QString baseUrl, QString model);
    static QCoro::Task<void> carryAiSettingsIntoSwitchedFolder(platform::StateScope& scope, AiSettings stored);
    static QCoro::Task<void> checkConnectionAfterSave(QPointer<platform::OverlayHost> notices,
                                                      QPointer<platform::Navigator> navigator, AiSettings settings,
                                                      std::shared_ptr<const AiService> service,
                                                      platform::StateScope* scope);
    void setSaving(bool saving);
    // The folder a Save would move or switch the data to; empty when the folder stays.
    QString dataFolderTarget() const;
    bool isOpen() const;
    void closeScreen();
    void notify(const QString& text, int milliseconds = 4000);

    void refreshData();
    void paintGlyphs();

    const bool runDiagnosticsOnOpen_;
    platform::StateScope& scope_;
    LlmDiagnosticsNotifier& diagnostics_;
    QPointer<platform::Navigator> navigator_;
    bool firstShow_ = true;
    bool saving_ = false;
    QString defaultDataDir_;

    platform::Subscription dataWatch_;
    platform::Subscription diagnosticsWatch_;

    // The frame.
    QTabBar* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    platform::BusyIndicator* saveBusy_ = nullptr;
    QToolButton* back_ = nullptr;
    QList<QWidget*> builtPages_;

    AiSettingsTab* aiTab_ = nullptr;
    DataSettingsTab* dataTab_ = nullptr;
    DisplaySettingsTab* displayTab_ = nullptr;

    // The data folder: its field outlives the Data tab's page, since Save reads it whichever tab
    // is shown.
    QLineEdit* dataDirField_ = nullptr;
    QLabel* dataDirDefault_ = nullptr;
};

}  // namespace idealoom
