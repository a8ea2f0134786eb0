#pragma once

#include <QObject>
#include <functional>

namespace idealoom::platform {
class StateScope;
}

namespace idealoom {

// Calls `replaced` every time the scope's database holder drops its connection for a new one
// (lock, unlock, passphrase change, data-folder switch), while `context` lives.
void onConnectionReplaced(platform::StateScope& scope, QObject* context, std::function<void()> replaced);

}  // namespace idealoom
