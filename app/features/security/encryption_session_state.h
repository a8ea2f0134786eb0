#pragma once

#include <QString>
#include <optional>

namespace idealoom {

enum class EncryptionPhase { loading, needsSetup, needsUnlock, orphanedDatabase, unlocked, loadError };

// What the encryption gate shows. Replaced as a whole at every change.
struct EncryptionSessionState {
    EncryptionPhase phase = EncryptionPhase::loading;
    // needsUnlock: the key header asks for a key file as well.
    bool requiresKeyFile = false;
    // needsUnlock: a notice for the unlock screen.
    std::optional<QString> message;
    // loadError: the reason, and the data folder when it could be resolved.
    std::optional<QString> loadError;
    std::optional<QString> dataDirectory;
    // loadError: a key header without its database; the screen offers to start with an empty one.
    bool databaseMissing = false;
    // unlocked: remembering the key was asked for and the credential store refused, for this
    // reason; the data is open all the same, and the unlocked shell says so.
    std::optional<QString> rememberFailure;

    static EncryptionSessionState loading() { return withPhase(EncryptionPhase::loading); }
    static EncryptionSessionState needsSetup() { return withPhase(EncryptionPhase::needsSetup); }
    static EncryptionSessionState orphanedDatabase() { return withPhase(EncryptionPhase::orphanedDatabase); }
    static EncryptionSessionState needsUnlock(bool requiresKeyFile, std::optional<QString> message = std::nullopt) {
        EncryptionSessionState state = withPhase(EncryptionPhase::needsUnlock);
        state.requiresKeyFile = requiresKeyFile;
        state.message = std::move(message);
        return state;
    }
    static EncryptionSessionState unlocked(std::optional<QString> rememberFailure = std::nullopt) {
        EncryptionSessionState state = withPhase(EncryptionPhase::unlocked);
        state.rememberFailure = std::move(rememberFailure);
        return state;
    }
    static EncryptionSessionState failed(QString reason, std::optional<QString> dataDirectory) {
        EncryptionSessionState state = withPhase(EncryptionPhase::loadError);
        state.loadError = std::move(reason);
        state.dataDirectory = std::move(dataDirectory);
        return state;
    }

private:
    static EncryptionSessionState withPhase(EncryptionPhase phase) {
        EncryptionSessionState state;
        state.phase = phase;
        return state;
    }
};

}  // namespace idealoom
