#pragma once

#include <functional>
#include <memory>

#include "platform/state/provider.h"
#include "platform/state/state_holder_base.h"

namespace idealoom {

class AppDatabase;

// Holds the one AppDatabase of the session. The first read (and the first after an invalidation)
// builds a new database over a lazy connection, opening nothing yet. It watches nothing: whoever
// locks, unlocks or moves the data folder invalidates it, which closes the old database (a caller
// that kept it gets a state error) and emits changed(). Disposal closes it too.
class DatabaseHolder : public platform::StateHolderBase {
    Q_OBJECT
public:
    using Factory = std::function<std::shared_ptr<AppDatabase>()>;

    // An empty factory builds the default AppDatabase.
    explicit DatabaseHolder(Factory factory = {}, QObject* parent = nullptr);
    ~DatabaseHolder() override;

    std::shared_ptr<AppDatabase> database();
    bool holdsDatabase() const { return database_ != nullptr; }
    void invalidate();

private:
    void closeHeld();

    Factory factory_;
    std::shared_ptr<AppDatabase> database_;
};

inline const platform::Provider<DatabaseHolder> databaseProvider{
    [] { return std::make_unique<DatabaseHolder>(); }};

}  // namespace idealoom
