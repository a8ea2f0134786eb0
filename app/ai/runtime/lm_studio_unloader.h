#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "ai/host/platform_info.h"

namespace idealoom {

class ProcessRunner;

// Unloads an LM Studio model with the command-line tool (`lms unload <identifier>`), waiting at
// most a minute. False when the tool is missing, refuses, or takes too long.
class LmStudioUnloader {
public:
    using ToolLocator = std::function<QCoro::Task<std::optional<QString>>()>;

    LmStudioUnloader(std::shared_ptr<ProcessRunner> runner, PlatformInfo platform, ToolLocator locateTool = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

    // A real runner and this machine.
    static LmStudioUnloader forHost();

    QCoro::Task<bool> unload(QString identifier) const;

private:
    std::shared_ptr<ProcessRunner> runner_;
    PlatformInfo platform_;
    ToolLocator locateTool_;
    std::chrono::milliseconds limit_;
};

}  // namespace idealoom
