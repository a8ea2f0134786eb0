#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <qcoro/qcorotask.h>

#include "features/ai_chat/ai_chat.h"
#include "platform/state/subscription.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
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

class AiConnectionDiagnosticsCard;
class AiService;
class EmbeddingStatusCard;
class PassphraseField;
class EndpointReachWarning;
class LlmDiagnosticsNotifier;

// The settings page: the tabs "AI", "Data", "Security", "Display" and "About" under a title bar
// with Save. The AI and Data tabs edit a form that only Save stores (Save first makes a local
// runtime and a curated model ready, then stores the AI settings, then moves or switches the data
// folder, or checks the connection); the Display tab applies at once. With runDiagnosticsOnOpen
// the connection test starts once the page has drawn its first frame. Element key
// "settings-screen".
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    enum Tab { aiTab, dataTab, securityTab, displayTab, aboutTab };
    // The model drop-down's item data beyond the label.
    enum ModelRole { modelIdRole = Qt::UserRole, sizeLabelRole, installedRole };

    explicit SettingsScreen(bool runDiagnosticsOnOpen = false, QWidget* parent = nullptr);
    SettingsScreen(bool runDiagnosticsOnOpen, platform::StateScope& scope, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    bool runDiagnosticsOnOpen() const { return runDiagnosticsOnOpen_; }
    bool isSaving() const { return saving_; }
    const std::map<QString, bool>& installedFlags() const { return installedFlags_; }
    const QString& model() const { return model_; }
    const QString& providerId() const { return provider_.id; }
    // The folder the data tab names while its field is empty.
    const QString& defaultDataDir() const { return defaultDataDir_; }

    void showTab(Tab tab);
    // The page of a tab, built on first show (none before).
    QWidget* tabPage(Tab tab) const;

signals:
    // A Save ended, whichever way (also when it stopped because the page closed).
    void saveFinished();
    // Every answer about installed models that the form took.
    void installedFlagsChanged();
    // A model list request ended.
    void modelsFetched();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildFrame();
    QWidget* buildAiTab();
    QWidget* buildDataTab();
    QWidget* buildDisplayTab();
    QWidget* scrolling(QWidget* content, const QString& key);
    void ensureTab(int index);

    void fillFromSettings(const AiSettings& settings);
    void rememberEndpoints(const AiSettings& settings);
    QString fieldUrlFor(const AiSettings& settings) const;
    QString effectiveBaseUrl() const;
    QString effectiveApiKey() const;
    AiSettings formSettings() const;
    const AiSettings& storedSettings() const;

    bool aiFormShown() const;
    bool validateAiForm();
    void runDiagnostics();
    void resetDiagnostics();
    void scrollToDiagnostics();

    QCoro::Task<void> fetchModels();
    QCoro::Task<void> refreshInstalledFlags(QString baseUrl);
    QCoro::Task<void> refreshInstalledFor(QString baseUrl, QString modelId);
    struct InstalledQuery {
        QString providerId;
        QString baseUrl;
        quint64 generation = 0;
    };
    InstalledQuery installedQueryFor(const QString& baseUrl) const;
    bool stillAsked(const InstalledQuery& query) const;
    void onProviderChanged(const KnownAiProvider& provider);
    void onProviderChangedInternal(const KnownAiProvider& provider);
    void onModelChosen(const QString& modelId);
    QCoro::Task<void> recomputeEmbeddingsNow();
    void openDownloads();

    QCoro::Task<void> save();
    QCoro::Task<void> saveSteps();
    QCoro::Task<bool> showProvisionSheet(QString baseUrl, QString model);
    static QCoro::Task<void> carryAiSettingsIntoSwitchedFolder(platform::StateScope& scope, AiSettings stored);
    static QCoro::Task<void> checkConnectionAfterSave(QPointer<platform::OverlayHost> notices,
                                                      QPointer<platform::Navigator> navigator, AiSettings settings,
                                                      std::shared_ptr<const AiService> service,
                                                      platform::StateScope* scope);
    void setSaving(bool saving);
    void showRecomputeState();
    // The folder a Save would move or switch the data to; empty when the folder stays.
    QString dataFolderTarget() const;
    bool isOpen() const;
    void closeScreen();
    void notify(const QString& text, int milliseconds = 4000);

    void refreshAi();
    void refreshModelSelector();
    void refreshDownloadsBadge();
    void refreshTestButton();
    void refreshEmbeddingCard();
    void refreshData();
    void refreshDisplay();
    void paintGlyphs();

    const bool runDiagnosticsOnOpen_;
    platform::StateScope& scope_;
    LlmDiagnosticsNotifier& diagnostics_;
    QPointer<platform::Navigator> navigator_;
    bool firstShow_ = true;

    // The form.
    KnownAiProvider provider_;
    bool customRequiresApiKey_ = false;
    QMap<QString, QString> baseUrlByProvider_;
    QString model_;
    QString embeddingModel_ = QStringLiteral("local-hash-384");
    bool useMapContext_ = true;
    std::optional<QStringList> availableModels_;
    bool loadingModels_ = false;
    std::optional<QString> modelsError_;
    std::map<QString, bool> installedFlags_;
    std::map<QString, std::int64_t> installedSizes_;
    quint64 providerGeneration_ = 0;
    bool saving_ = false;
    QString defaultDataDir_;
    bool settingsLoaded_ = false;
    // What the form was last filled from, for the fields built after it.
    AiSettings pendingFill_;

    platform::Subscription aiWatch_;
    platform::Subscription dataWatch_;
    platform::Subscription diagnosticsWatch_;
    platform::Subscription downloadsWatch_;
    platform::Subscription embeddingWatch_;
    platform::Subscription importWatch_;
    platform::Subscription themeWatch_;
    platform::Subscription scaleWatch_;

    // The frame.
    QTabBar* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    platform::BusyIndicator* saveBusy_ = nullptr;
    QToolButton* back_ = nullptr;
    QList<QWidget*> builtPages_;

    // The AI tab.
    QScrollArea* aiScroll_ = nullptr;
    QComboBox* providerPicker_ = nullptr;
    QWidget* baseUrlBlock_ = nullptr;
    QLineEdit* baseUrlField_ = nullptr;
    QLabel* baseUrlError_ = nullptr;
    EndpointReachWarning* reachWarning_ = nullptr;
    QWidget* providerUrlRow_ = nullptr;
    QLabel* providerUrlText_ = nullptr;
    QWidget* apiKeyBlock_ = nullptr;
    PassphraseField* apiKeyField_ = nullptr;
    QLabel* apiKeyError_ = nullptr;
    QToolButton* downloadsButton_ = nullptr;
    QLabel* downloadsBadge_ = nullptr;
    QToolButton* reloadButton_ = nullptr;
    QWidget* modelsLoading_ = nullptr;
    QWidget* modelDropdownBlock_ = nullptr;
    QComboBox* modelDropdown_ = nullptr;
    QLabel* modelInfoLine_ = nullptr;
    QLabel* modelHint_ = nullptr;
    QWidget* modelFieldBlock_ = nullptr;
    QLineEdit* modelField_ = nullptr;
    QWidget* modelsErrorRow_ = nullptr;
    QLabel* modelsErrorText_ = nullptr;
    QLabel* modelError_ = nullptr;
    QPushButton* testButton_ = nullptr;
    platform::BusyIndicator* testBusy_ = nullptr;
    AiConnectionDiagnosticsCard* diagnosticsCard_ = nullptr;
    EmbeddingStatusCard* embeddingCard_ = nullptr;
    QComboBox* embeddingDropdown_ = nullptr;
    QPushButton* recomputeButton_ = nullptr;
    QCheckBox* mapContextSwitch_ = nullptr;

    // The Data tab.
    QLineEdit* dataDirField_ = nullptr;
    QLabel* dataDirDefault_ = nullptr;
    QToolButton* chooseDataDir_ = nullptr;

    // The Display tab.
    QButtonGroup* themeGroup_ = nullptr;
    QButtonGroup* scaleGroup_ = nullptr;
};

}  // namespace idealoom
