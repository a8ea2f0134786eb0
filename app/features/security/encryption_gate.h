#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "features/security/encryption_session_state.h"
#include "platform/state/subscription.h"

class QVBoxLayout;

namespace idealoom {

class CredentialScreen;
class EncryptionSession;
class SessionCredentialActions;

// The root view's home: exactly one screen for the session's phase. Nothing of the program's data
// is reachable until the phase is unlocked, when the unlocked shell (made anew at each unlock)
// is shown.
class EncryptionGate : public QWidget {
    Q_OBJECT
public:
    using UnlockedViewFactory = std::function<QWidget*(QWidget* parent)>;

    EncryptionGate(EncryptionSession& session, UnlockedViewFactory makeUnlockedView, QWidget* parent = nullptr);
    ~EncryptionGate() override;

    QWidget* currentScreen() const { return current_; }

private:
    void show(const EncryptionSessionState& state);
    void replace(QWidget* screen, EncryptionPhase phase);

    EncryptionSession& session_;
    UnlockedViewFactory makeUnlockedView_;
    std::unique_ptr<SessionCredentialActions> credentialActions_;
    QVBoxLayout* layout_;
    QPointer<QWidget> current_;
    std::optional<EncryptionPhase> shownPhase_;
    platform::Subscription watch_;
};

}  // namespace idealoom
