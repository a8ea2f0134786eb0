#pragma once

#include "core/full_version.h"
#include "platform/state/async_value.h"
#include "platform/state/provider.h"

namespace idealoom {

// The running program's version and build number, read by the About tab.
inline const platform::Provider<platform::AsyncHolder<PackageInfo>> packageInfoProvider{[] {
    return std::make_unique<platform::AsyncHolder<PackageInfo>>(
        []() -> QCoro::Task<PackageInfo> { co_return currentPackageInfo(); });
}};

}  // namespace idealoom
