#pragma once

// What the security feature offers the root view: encryptionSessionProvider(), the one authority
// on whether the user's data may be shown, and EncryptionGate, the home that shows the start-up,
// credential and unlock screens until the session is unlocked.

#include "features/security/encryption_gate.h"
#include "features/security/encryption_session.h"
