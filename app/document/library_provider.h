#pragma once

#include <vector>

#include "core/storage/map_records.h"
#include "platform/state/async_value.h"
#include "platform/state/provider.h"

namespace idealoom {

using MapsListHolder = platform::AsyncHolder<std::vector<DbMap>>;

namespace library_internal {
std::unique_ptr<MapsListHolder> makeMapsList(platform::StateScope& scope);
}  // namespace library_internal

// The library's map rows in the order MapStore::all gives them. Read again after every
// invalidation and whenever the database holder is replaced (unlock, passphrase change, data
// folder change); whoever creates, imports, renames or deletes a map invalidates it.
inline const platform::Provider<MapsListHolder> mapsListProvider{&library_internal::makeMapsList};

}  // namespace idealoom
