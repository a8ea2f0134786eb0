/*
 * Shows the screen that fits the encryption session's phase and swaps it when the phase changes.
 * The widget watches the session, and each state goes through one function that keeps or updates
 * the present screen, or builds another and puts it in the layout. What the user enters on the
 * credential screen goes to the session through a small adapter, and the resulting state comes
 * back by the watch.
 */
#include "features/security/encryption_gate.h"

#include <QVBoxLayout>

#include "features/security/encryption_session.h"
#include "features/security/start_up_screens.h"
#include "features/security/unlock_screen.h"

namespace idealoom {

// The credential screen's requests, handed to the session.
class SessionCredentialActions final : public CredentialActions {
public:
    explicit SessionCredentialActions(EncryptionSession& session) : session_(session) {}
    // The credentials are taken by value, so they live in the coroutine's frame and can be moved
    // onward to the session.
    QCoro::Task<void> createPassphrase(Credentials c) override {
        co_await session_.createPassphrase(std::move(c.passphrase), std::move(c.keyFile), c.remember);
    }
    QCoro::Task<UnlockStatus> unlock(Credentials c) override {
        co_return co_await session_.unlock(std::move(c.passphrase), std::move(c.keyFile), c.remember);
    }

private:
    EncryptionSession& session_;
};

EncryptionGate::EncryptionGate(EncryptionSession& session, UnlockedViewFactory makeUnlockedView, QWidget* parent)
    : QWidget(parent),
      session_(session),
      makeUnlockedView_(std::move(makeUnlockedView)),
      credentialActions_(std::make_unique<SessionCredentialActions>(session)),
      layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("encryption_gate"));
    layout_->setContentsMargins(0, 0, 0, 0);
    watch_ = session_.watch(this, [this](const EncryptionSessionState& state) { show(state); });
    show(session_.value());
}

// Done by hand because Qt deletes child widgets in the QWidget destructor, which runs after this
// class's members, the actions among them, are gone.
EncryptionGate::~EncryptionGate() {
    // The screens hold a reference to the actions; they go first.
    delete current_;
}

void EncryptionGate::show(const EncryptionSessionState& state) {
    const EncryptionPhase phase = state.phase;
    const bool credentialPhase = phase == EncryptionPhase::needsSetup || phase == EncryptionPhase::needsUnlock;
    // The set-up and unlock screens are one view in two modes, so typed text survives a switch;
    // a loading screen stays across a Retry.
    if (current_ && shownPhase_) {
        const bool wasCredential =
            *shownPhase_ == EncryptionPhase::needsSetup || *shownPhase_ == EncryptionPhase::needsUnlock;
        if (credentialPhase && wasCredential) {
            // The cast holds because replace() records screen and phase together, and both
            // credential phases build this type.
            auto* screen = static_cast<CredentialScreen*>(current_.data());
            screen->setMode(phase == EncryptionPhase::needsSetup ? CredentialScreen::Mode::setup
                                                                 : CredentialScreen::Mode::unlock);
            screen->setSessionMessage(state.message);
            shownPhase_ = phase;
            return;
        }
        if (phase == *shownPhase_ && phase == EncryptionPhase::loading)
            return;
        // A repeated unlocked state keeps the view, so the factory does not run again and the view
        // loses nothing. A repeated load error passes on and gets a new screen with the new
        // details.
        if (phase == *shownPhase_ && phase == EncryptionPhase::unlocked)
            return;
    }
    switch (phase) {
    case EncryptionPhase::loading:
        return replace(new LoadingScreen(session_, this), phase);
    case EncryptionPhase::needsSetup:
    case EncryptionPhase::needsUnlock: {
        auto* screen = new CredentialScreen(
            phase == EncryptionPhase::needsSetup ? CredentialScreen::Mode::setup : CredentialScreen::Mode::unlock,
            phase == EncryptionPhase::needsUnlock && state.requiresKeyFile, *credentialActions_,
            new DataDirRecoveryActions(session_, false), this);
        screen->setSessionMessage(state.message);
        return replace(screen, phase);
    }
    case EncryptionPhase::orphanedDatabase:
        return replace(new OrphanedDatabaseScreen(session_, this), phase);
    case EncryptionPhase::unlocked:
        return replace(makeUnlockedView_ ? makeUnlockedView_(this) : new QWidget(this), phase);
    case EncryptionPhase::loadError:
        return replace(
            new LoadErrorScreen(session_, state.loadError, state.dataDirectory, this, state.databaseMissing), phase);
    }
}

void EncryptionGate::replace(QWidget* screen, EncryptionPhase phase) {
    // Deletion waits for the event loop, since the old screen's own handler may have caused this
    // change; hiding it at once keeps two screens from showing together.
    if (current_) {
        current_->hide();
        current_->deleteLater();
    }
    current_ = screen;
    shownPhase_ = phase;
    layout_->addWidget(screen);
    screen->show();
}

}  // namespace idealoom
