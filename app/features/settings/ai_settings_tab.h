#pragma once

#include <qcoro/qcorotask.h>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "ai/diagnostics/llm_diagnostics.h"
#include "ai/models/ai_settings.h"
#include "ai/models/known_providers.h"
#include "ai/ui/connection_diagnostics_card.h"
#include "platform/async/guarded_task.h"
#include "platform/state/subscription.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace idealoom {

namespace platform {
class BusyIndicator;
class StateScope;
}  // namespace platform

class AiConnectionDiagnosticsCard;
class EmbeddingStatusCard;
class EndpointReachWarning;
class LlmDiagnosticsNotifier;
class PassphraseField;

// The settings' AI tab: provider, address and key, the model (listed by the runtime, with what is
// installed), the connection test, the embedding model and the map context. It edits a form that
// only the screen's Save stores; the form starts from the AI settings the screen opened with, and
// from the stored ones once they have loaded.
class AiSettingsTab : public QWidget {
    Q_OBJECT
public:
    // The model drop-down's item data beyond the label.
    enum ModelRole { modelIdRole = Qt::UserRole, sizeLabelRole, installedRole };

    // What the tab asks of the screen that holds it.
    struct Screen {
        // The owner of the sheets the tab opens.
        QWidget* widget = nullptr;
        // The tab is the one shown: only then does a connection test check the form first.
        std::function<bool()> showsForm;
        // The screen is still shown by its navigator.
        std::function<bool()> isOpen;
    };

    AiSettingsTab(platform::StateScope& scope, LlmDiagnosticsNotifier& diagnostics, const AiSettings& initial,
                  Screen screen, QWidget* parent = nullptr);

    // Watches the stored AI settings and lists the models once they are loaded.
    void start();
    // Brings every control in line with the form, after the tab has found its page.
    void refresh();

    const std::map<QString, bool>& installedFlags() const { return installedFlags_; }
    const QString& model() const { return model_; }
    const QString& providerId() const { return provider_.id; }
    QString effectiveBaseUrl() const;
    AiSettings formSettings() const;
    bool validateForm();
    // A Save that made the model ready records it.
    void markInstalled(const QString& modelId);
    // While a Save runs, neither the connection test nor the recompute starts.
    void setSaving(bool saving);

    void runDiagnostics();
    void refreshTestButton();
    void paintGlyphs();

private:
    void buildProvider(QWidget* content, QVBoxLayout* column);
    void buildModel(QWidget* content, QVBoxLayout* column);
    void buildConnection(QWidget* content, QVBoxLayout* column);
    void buildEmbedding(QWidget* content, QVBoxLayout* column);
    void buildContext(QWidget* content, QVBoxLayout* column);

    void fillFromSettings(const AiSettings& settings);
    void rememberEndpoints(const AiSettings& settings);
    QString fieldUrlFor(const AiSettings& settings) const;
    QString effectiveApiKey() const;
    const AiSettings& storedSettings() const;

    void resetDiagnostics();
    void scrollToDiagnostics();

    platform::GuardedTask<void> fetchModels();
    platform::GuardedTask<void> refreshInstalledFlags(QString baseUrl);
    platform::GuardedTask<void> refreshInstalledFor(QString baseUrl, QString modelId);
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
    platform::GuardedTask<void> recomputeEmbeddingsNow();
    void openDownloads();
    void showRecomputeState();
    void notify(const QString& text, int milliseconds = 4000);

    void refreshAi();
    void refreshModelSelector();
    void refreshModelInfo(bool local);
    void refreshDownloadsBadge();
    void refreshEmbeddingCard();

    platform::StateScope& scope_;
    LlmDiagnosticsNotifier& diagnostics_;
    const Screen screen_;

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
    bool settingsLoaded_ = false;
    // What the form was last filled from, for the fields built after it.
    AiSettings pendingFill_;

    platform::Subscription aiWatch_;
    platform::Subscription downloadsWatch_;
    platform::Subscription embeddingWatch_;
    platform::Subscription importWatch_;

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
};

}  // namespace idealoom
