#pragma once

// What the security feature offers the root view: encryptionSessionProvider(), the one authority
// on whether the user's data may be shown, and EncryptionGate, the home that shows the start-up,
// credential and unlock screens until the session is unlocked. The settings screen mounts
// SecurityTab and opens DatabaseMigrationDialog when the data folder changes.

#include "features/security/database_migration_dialog.h"
#include "features/security/encryption_gate.h"
#include "features/security/encryption_session.h"
#include "features/security/security_tab.h"
