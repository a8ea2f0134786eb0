#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/crypto/key_manager.h"
#include "platform/async/guarded_task.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace idealoom {

class PassphraseField;

// 0 for the empty text, else length × bits per character (by how many of lower case, upper case,
// digits and anything else occur) ÷ 80, clamped to 0..1. Below 0.5 is weak, 0.8 and more strong.
double estimatePassphraseStrength(const QString& passphrase);

struct Credentials {
    QString passphrase;                 // exactly as typed
    std::optional<QByteArray> keyFile;  // only while the key-file box is checked
    bool remember = false;
};

// What the screen asks of the encryption session.
class CredentialActions {
public:
    virtual ~CredentialActions() = default;
    virtual QCoro::Task<void> createPassphrase(Credentials credentials) = 0;
    virtual QCoro::Task<UnlockStatus> unlock(Credentials credentials) = 0;
};

// The one screen where the passphrase (and optional key file) is given: set-up protects a new
// data folder, unlock opens an encrypted one.
class CredentialScreen : public QWidget {
    Q_OBJECT
public:
    enum class Mode { setup, unlock };

    // `recoveryActions` (the data-folder actions without Retry) is placed under the divider.
    CredentialScreen(Mode mode, bool requiresKeyFile, CredentialActions& actions, QWidget* recoveryActions = nullptr,
                     QWidget* parent = nullptr);

    // A change between the two phases keeps the typed texts and choices.
    void setMode(Mode mode);
    Mode mode() const { return mode_; }
    // The session state's message, shown in a tinted box; none hides it.
    void setSessionMessage(const std::optional<QString>& message);

    bool isBusy() const { return busy_; }
    QString errorText() const;

    void submit();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildHeading(QWidget* column, QVBoxLayout* layout);
    void buildPassphraseFields(QWidget* column, QVBoxLayout* layout);
    void buildKeyFileAndRemember(QWidget* column, QVBoxLayout* layout);
    void buildSubmit(QWidget* column, QVBoxLayout* layout);
    void buildElsewhere(QWidget* column, QVBoxLayout* layout, QWidget* recoveryActions);
    platform::GuardedTask<void> runSubmit();
    platform::GuardedTask<void> chooseKeyFile();
    void refresh();
    void setBusy(bool busy);
    void setError(const std::optional<QString>& error);

    Mode mode_;
    bool requiresKeyFile_;
    CredentialActions& actions_;
    bool busy_ = false;
    std::optional<QString> keyFileName_;
    std::optional<QByteArray> keyFileBytes_;

    QLabel* headline_;
    QLabel* intro_;
    QWidget* messageBox_;
    QLabel* messageText_;
    PassphraseField* passphrase_;
    QProgressBar* strength_;
    QLabel* confirmLabel_;
    PassphraseField* confirm_;
    QCheckBox* useKeyFile_;
    QLabel* keyFileLine_;
    QPushButton* selectKeyFile_;
    QCheckBox* remember_;
    QWidget* warningBox_;
    QLabel* warningText_;
    QLabel* error_;
    QPushButton* submit_;
    QWidget* submitBusy_;
    QLabel* elsewhere_;
};

}  // namespace idealoom
